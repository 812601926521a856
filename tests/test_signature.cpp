// Signed lists: every way a list or its signature can be tampered with is refused, and
// says which; keys rotate; without keys nothing is checked.
#include "uListSerials.h"
#include "uListSignature.h"
#include "uMirrors.h"

#include "support/TestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <thread>

#include <gtest/gtest.h>

using vorn::KeyPair;
using vorn::SignatureVerdict;
using V = SignatureVerdict;
using vorn::ListSerial;
using vorn::SerialStatus;

namespace {

// The id is derived from the public half, so a test cannot pair a key with a wrong id by accident.
// Cases that need a mismatch edit the signature text instead.
vorn::PublisherKey KeyOf(const KeyPair& pair) {
    return {pair.Public, vorn::KeyIdOf(pair.Public)};
}

TEST(ListSignature, EachTamperingIsRefusedWithItsReason) {
    // Two independent pairs: key is the one the verifier knows, other stands for a signer whose id
    // it does not hold.
    const KeyPair key = vorn::GenerateKeyPair();
    const KeyPair other = vorn::GenerateKeyPair();
    const QByteArray list = "http://h/a.pak;0123456789abcdef0123456789abcdef|\r\n"
                            "http://h/setup.exe;fedcba9876543210fedcba9876543210";
    // A fixed clock keeps the expiry cases exact: the good signature runs to 2027-02-09T12:00:00Z,
    // thirty days on, and the expired one ended one second before now.
    const QDateTime now =
        QDateTime::fromString(QStringLiteral("2027-01-10T12:00:00Z"), Qt::ISODate);
    const QDateTime later = now.addDays(30);
    const QByteArray good = vorn::SignList(list, key, later);
    ASSERT_FALSE(good.isEmpty());
    QByteArray changedByte = list;
    // Index 20 is the digit 5 inside the first entry's hash, so it becomes x. The length stays the
    // same and only the content differs from what was signed.
    changedByte[20] = changedByte[20] == 'x' ? 'y' : 'x';
    // The signature is made with the other secret key, then its id is rewritten to ours. The
    // verifier therefore finds a key to check with and the check itself must fail, which gives
    // Wrong and not UnknownKey.
    QByteArray otherSignatureOurId = vorn::SignList(list, other, later);
    otherSignatureOurId.replace(vorn::KeyIdOf(other.Public).toLatin1(),
                                vorn::KeyIdOf(key.Public).toLatin1());
    QByteArray extended = good;
    // This relies on the signature text holding the expiry as a UTC ISO date. If the text did not
    // match, extended would equal good, verify as Valid and fail its row.
    extended.replace(later.toUTC().toString(Qt::ISODate).toLatin1(), "never");
    QByteArray garbled = good;
    // Exclamation marks are outside the base64 alphabet, so the signature line cannot be decoded
    // and the verdict is Malformed before any question of whether it matches.
    garbled.replace("signature: ", "signature: !!");
    // The optional separates a signature file that is absent (nullopt, Missing) from one that is
    // there but has no content (Malformed). Wrong means the text could be read and the key was
    // found, but the signature does not fit the bytes.
    const struct {
        const char* name;
        QByteArray list;
        std::optional<QByteArray> signature;
        SignatureVerdict verdict;
    } cases[] = {
        {"as signed", list, good, V::Valid},
        {"a changed byte in the list", changedByte, good, V::Wrong},
        {"a byte-order mark added after signing", "\xEF\xBB\xBF" + list, good, V::Wrong},
        {"the list cut short", list.chopped(1), good, V::Wrong},
        {"no signature file", list, std::nullopt, V::Missing},
        {"signed by another key", list, vorn::SignList(list, other, later), V::UnknownKey},
        {"another key's signature under our id", list, otherSignatureOurId, V::Wrong},
        {"the expiry moved out", list, extended, V::Wrong},
        {"truncated", list, good.left(good.size() / 2), V::Malformed},
        {"garbled", list, garbled, V::Malformed},
        {"empty", list, QByteArray(), V::Malformed},
        {"an HTML error page", list, QByteArray("<html>not found</html>"), V::Malformed},
        {"expired", list, vorn::SignList(list, key, now.addSecs(-1)), V::Expired},
        {"without expiry", list, vorn::SignList(list, key, std::nullopt), V::Valid},
    };
    // Every row is checked against the same single key and the same clock, so the verdict depends
    // only on the row's list and signature.
    for (const auto& c : cases)
        EXPECT_EQ(vorn::VerifyList(c.list, c.signature, {KeyOf(key)}, now), c.verdict) << c.name;
}

TEST(ListSignature, KeysRotateAndNoKeyChecksNothing) {
    const KeyPair oldKey = vorn::GenerateKeyPair();
    const KeyPair newKey = vorn::GenerateKeyPair();
    const QByteArray list = "http://h/a.pak;0123456789abcdef0123456789abcdef";
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QByteArray byOld = vorn::SignList(list, oldKey, std::nullopt);
    const QByteArray byNew = vorn::SignList(list, newKey, std::nullopt);
    // During a rotation both keys are accepted, so lists signed before and after the change verify
    // with the same set.
    const std::vector<vorn::PublisherKey> both{KeyOf(oldKey), KeyOf(newKey)};
    EXPECT_EQ(vorn::VerifyList(list, byOld, both, now), V::Valid);
    EXPECT_EQ(vorn::VerifyList(list, byNew, both, now), V::Valid);
    // Once the old key leaves the set, its signatures are reported as UnknownKey: the id is looked
    // up first and nothing matches it.
    EXPECT_EQ(vorn::VerifyList(list, byOld, {KeyOf(newKey)}, now), V::UnknownKey);
    // With an empty key set even a missing signature is NotChecked and not Missing, so the key set
    // decides whether signing is demanded at all.
    EXPECT_EQ(vorn::VerifyList(list, std::nullopt, {}, now), V::NotChecked);

    // Keys as the build and the environment give them.
    const QString text = QString::fromLatin1(oldKey.Public.toBase64()) + QStringLiteral(" , ") +
                         QString::fromLatin1(newKey.Public.toBase64());
    QString bad;
    // The two keys are joined by a comma with a space on each side, so the parser has to trim each
    // entry. The second key is then used below to show that it came through whole.
    const auto parsed = vorn::ParsePublisherKeys(text, &bad);
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_TRUE(bad.isEmpty());
    EXPECT_EQ(vorn::VerifyList(list, byNew, parsed, now), V::Valid);
    // A bad entry is reported through bad but still yields one element. Dropping it would leave an
    // empty set, and VerifyList would then answer NotChecked, so a typing error would switch
    // checking off.
    const auto mistyped = vorn::ParsePublisherKeys(QStringLiteral("not-a-key"), &bad);
    ASSERT_EQ(mistyped.size(), 1u) << "a mistyped key still demands a signature";
    EXPECT_EQ(bad, QStringLiteral("not-a-key"));
    // The placeholder entry matches no real key id, so a properly signed list is refused as well
    // until the key is corrected.
    EXPECT_EQ(vorn::VerifyList(list, byNew, mistyped, now), V::UnknownKey);
    EXPECT_TRUE(vorn::ParsePublisherKeys(QString()).empty());
}

TEST(ListSignature, SecretKeyFileIsOwnerOnlyAndNeverOverwritten) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("publisher.key"));
    const KeyPair key = vorn::GenerateKeyPair();
    QString error;
    ASSERT_TRUE(vorn::WriteSecretKeyFile(path, key, &error)) << error.toStdString();
    EXPECT_TRUE(vorn::test::IsOwnerOnly(path));
    // The bytes are kept so that the refused second write can be shown to have left the file
    // exactly as it was.
    const QByteArray written = vorn::test::ReadFile(path);
    // A different pair is offered on purpose: had it been written, the bytes compared on the next
    // line would differ.
    EXPECT_FALSE(vorn::WriteSecretKeyFile(path, vorn::GenerateKeyPair(), &error));
    EXPECT_EQ(vorn::test::ReadFile(path), written) << "an existing key was overwritten";
    const auto read = vorn::ReadSecretKeyFile(path, &error);
    ASSERT_TRUE(read.has_value()) << error.toStdString();
    // This compares the public half only. Signing with the pair just read and verifying with the
    // original public key then shows that the secret half survived the round trip too.
    EXPECT_EQ(read->Public, key.Public);
    EXPECT_EQ(vorn::VerifyList("x", vorn::SignList("x", *read, std::nullopt), {KeyOf(key)},
                               QDateTime::currentDateTimeUtc()),
              V::Valid);
    // The first line looks like a key file but the body is not a key, so the reader must check the
    // content and return nothing.
    ASSERT_TRUE(
        vorn::test::WriteFile(dir.filePath(QStringLiteral("junk")), "vorn-secret-key 1\nxx\n"));
    EXPECT_FALSE(vorn::ReadSecretKeyFile(dir.filePath(QStringLiteral("junk")), &error).has_value());
}

// The second form: the serial and the product are signed too, and a file of the first
// form still holds, with serial 0.
TEST(ListSignature, TheSerialAndProductAreSignedAndOldFilesStillHold) {
    const KeyPair key = vorn::GenerateKeyPair();
    const QByteArray list = "http://h/a.pak;0123456789abcdef0123456789abcdef";
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The product has a space and a character outside ASCII, so the rows below also cover how such
    // a name is encoded when it is signed and read back.
    const QByteArray good = vorn::SignList(list, key, std::nullopt, ListSerial{7, "game 甲"});
    // This must hold before going on: the edits below search for these exact lines, and a replace
    // that finds nothing would silently hand back the valid signature.
    ASSERT_TRUE(good.contains("\nserial: 7\nproduct: game 甲\n")) << good.constData();
    // Each call edits its own copy of good. The deduced return type is a value, so the result does
    // not refer to the local text.
    auto edited = [&](const QByteArray& from, const QByteArray& to) {
        QByteArray text = good;
        return text.replace(from, to);
    };
    // Both the two lines and the form number are changed, so the text is well formed as the first
    // form. It is refused as Wrong because the signature was made over the second form.
    QByteArray firstForm = edited("serial: 7\nproduct: game 甲\n", "");
    firstForm.replace("vorn-list-signature 2", "vorn-list-signature 1");
    // Malformed rows break the syntax of a line, while Wrong rows are readable but no longer
    // match. The long serial has 19 digits and would still fit in 64 bits, so it is refused for
    // its length and not for overflow. Serial and product are compared for Valid rows alone.
    const struct {
        const char* name;
        QByteArray signature;
        SignatureVerdict verdict;
        quint64 serial;
        QString product;
    } cases[] = {
        {"as signed", good, V::Valid, 7, QStringLiteral("game 甲")},
        {"the serial raised", edited("serial: 7", "serial: 8"), V::Wrong, 0, {}},
        {"another product", edited("game 甲", "game 乙"), V::Wrong, 0, {}},
        {"the serial and product taken out", firstForm, V::Wrong, 0, {}},
        {"serial 0", edited("serial: 7", "serial: 0"), V::Malformed, 0, {}},
        {"a leading zero", edited("serial: 7", "serial: 07"), V::Malformed, 0, {}},
        {"a serial too long",
         edited("serial: 7", "serial: 1234567890123456789"),
         V::Malformed,
         0,
         {}},
        {"a negative serial", edited("serial: 7", "serial: -7"), V::Malformed, 0, {}},
        {"an empty product", edited("product: game 甲", "product: "), V::Malformed, 0, {}},
        {"a file of the first form", vorn::SignList(list, key, std::nullopt), V::Valid, 0, {}},
    };
    for (const auto& c : cases) {
        // The outputs start with values no row expects, so a Valid result has to write them. For
        // the first form that means resetting 99 to 0 and clearing the product.
        ListSerial serial{99, QStringLiteral("untouched")};
        QString keyId;
        EXPECT_EQ(vorn::VerifyList(list, c.signature, {KeyOf(key)}, now, &serial, &keyId),
                  c.verdict)
            << c.name;
        if (c.verdict != V::Valid)
            continue;
        EXPECT_EQ(serial.Serial, c.serial) << c.name;
        EXPECT_EQ(serial.Product, c.product) << c.name;
        EXPECT_EQ(keyId, vorn::KeyIdOf(key.Public)) << c.name;
        // ClaimedSerial gets neither the list nor a key, so its answer is what the text says and
        // proves nothing. VerifyList is what confirms it.
        const auto claimed = vorn::ClaimedSerial(c.signature);
        ASSERT_TRUE(claimed.has_value()) << c.name;
        EXPECT_EQ(claimed->Serial, c.serial) << c.name;
    }
    // Serial 0 is what a first-form file reads as, so it cannot be signed explicitly. An empty
    // result is how SignList refuses.
    EXPECT_TRUE(vorn::SignList(list, key, std::nullopt, ListSerial{0, "p"}).isEmpty());
    // The signature text has one field per line, so a line break in the product could pass for a
    // further field.
    EXPECT_TRUE(vorn::SignList(list, key, std::nullopt, ListSerial{1, "a\nb"}).isEmpty());
    EXPECT_FALSE(vorn::ClaimedSerial("<html>not found</html>").has_value());
}

// The third form signs the mirrors file's digest with the list: a mirror added on the way
// changes that digest, and a signature edited to drop or change it no longer holds.
TEST(ListSignature, TheMirrorsDigestIsSignedAndTheOlderFormsStillHold) {
    const KeyPair key = vorn::GenerateKeyPair();
    const QByteArray list = "http://h/files/a.pak;0123456789abcdef0123456789abcdef";
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QByteArray mirrors = vorn::WriteMirrorsFile(
        {QStringLiteral("http://h/files"), {QStringLiteral("http://m/files")}});
    // The digest is taken over the bytes of the mirrors file, so the same set of mirrors written
    // differently would count as another file.
    const QByteArray digest = vorn::MirrorsFileDigest(mirrors);
    const QByteArray good = vorn::SignList(list, key, std::nullopt, ListSerial{4, "p"}, digest);
    // Passing a digest is what selects the third form. The following assertions fix the text that
    // the edits below search for.
    ASSERT_TRUE(good.startsWith("vorn-list-signature 3\n")) << good.constData();
    ASSERT_TRUE(good.contains("\nmirrors: " + digest + "\n")) << good.constData();
    auto edited = [&](const QByteArray& from, const QByteArray& to) {
        QByteArray text = good;
        return text.replace(from, to);
    };
    // This is a genuine digest of a longer mirrors file, so the edited line parses and only the
    // signature can refuse it. The abc row shows the other case, where the line itself is
    // Malformed.
    const QByteArray added = vorn::MirrorsFileDigest(mirrors + "mirror: http://evil/files\n");
    // The mirrors line goes and the form number drops to 2, giving a well-formed second-form text
    // whose signature still belongs to the third.
    QByteArray dropped = edited("mirrors: " + digest + "\n", "");
    dropped.replace("vorn-list-signature 3", "vorn-list-signature 2");
    const struct {
        const char* name;
        QByteArray signature;
        SignatureVerdict verdict;
        QByteArray covered;
    } cases[] = {
        {"as signed", good, V::Valid, digest},
        {"another mirrors file's digest", edited(digest, added), V::Wrong, {}},
        {"the mirrors line taken out", dropped, V::Wrong, {}},
        {"a digest that is not one", edited(digest, "abc"), V::Malformed, {}},
        {"the second form",
         vorn::SignList(list, key, std::nullopt, ListSerial{4, "p"}),
         V::Valid,
         {}},
        {"the first form", vorn::SignList(list, key, std::nullopt), V::Valid, {}},
    };
    for (const auto& c : cases) {
        // The preset shows that older forms clear the output: a Valid verdict with an empty digest
        // tells the caller that the signature says nothing about mirrors.
        QByteArray covered = "untouched";
        ListSerial serial;
        EXPECT_EQ(
            vorn::VerifyList(list, c.signature, {KeyOf(key)}, now, &serial, nullptr, &covered),
            c.verdict)
            << c.name;
        if (c.verdict == V::Valid) {
            EXPECT_EQ(covered, c.covered) << c.name;
        }
    }
    EXPECT_EQ(vorn::ClaimedSerial(good)->Serial, 4u);
    // Without a serial, or with a digest that is not one, nothing is signed.
    EXPECT_TRUE(vorn::SignList(list, key, std::nullopt, std::nullopt, digest).isEmpty());
    // The digest's shape is checked when signing too, so a signer cannot produce a file that
    // VerifyList would call Malformed.
    EXPECT_TRUE(vorn::SignList(list, key, std::nullopt, ListSerial{4, "p"}, "abc").isEmpty());
}

// A mirrors file reads back as written; unknown lines are settings of a later version, and
// a file that is not one says why.
TEST(Mirrors, TheFileReadsBackAndBadOnesSayWhy) {
    const vorn::MirrorSet set{
        QStringLiteral("https://cdn.example.com/game"),
        {QStringLiteral("https://m1.example.com/game"), QStringLiteral("http://127.0.0.1:8080/g")}};
    const auto back = vorn::ParseMirrorsFile(vorn::WriteMirrorsFile(set));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->Base, set.Base);
    EXPECT_EQ(back->Mirrors, set.Mirrors);
    // An unset limit is left unset after the round trip and does not come back as some default
    // number.
    EXPECT_FALSE(back->MaxConnections);
    vorn::MirrorSet capped = set;
    capped.MaxConnections = 3;
    const auto cappedBack = vorn::ParseMirrorsFile(vorn::WriteMirrorsFile(capped));
    ASSERT_TRUE(cappedBack.has_value());
    EXPECT_EQ(cappedBack->MaxConnections, 3);

    const struct {
        const char* text;
        bool ok;
        const char* base;
        QStringList mirrors;
        const char* why; // part of the reason
    } cases[] = {
        {"vorn-mirrors 1\r\nbase: http://a/f/\r\nmax-connections: 4\r\n\r\nnonsense\r\n"
         "mirror: http://b/f\r\nmirror: http://b/f\r\nmirror: http://a/f\r\n",
         true,
         "http://a/f",
         {QStringLiteral("http://b/f")},
         ""},
        {"vorn-mirrors 1\nbase: http://a/f\n", true, "http://a/f", {}, ""},
        {"", false, "", {}, "first line"},
        {"<html>404</html>", false, "", {}, "first line"},
        {"vorn-mirrors 1\nmirror: http://b/f\n", false, "", {}, "no base"},
        {"vorn-mirrors 1\nbase: http://a/f\nmirror: ftp://b/f\n", false, "", {}, "line 3"},
        {"vorn-mirrors 1\nbase: http://a/f\nmirror: http://b/f?x=1\n", false, "", {}, "line 3"},
        {"vorn-mirrors 1\nbase: http://a/f\nbase: http://c/f\n", false, "", {}, "second base"},
        {"vorn-mirrors 1\nbase: http://a/f\nmax-connections: 0\n", false, "", {}, "line 3"},
        {"vorn-mirrors 1\nbase: http://a/f\nmax-connections: +4\n", false, "", {}, "line 3"},
        {"vorn-mirrors 1\nbase: http://a/f\nmax-connections: 2\nmax-connections: 3\n",
         false,
         "",
         {},
         "line 4"},
    };
    for (const auto& c : cases) {
        QString why;
        const auto parsed = vorn::ParseMirrorsFile(c.text, &why);
        // The test stops here on a mismatch because the branch below dereferences parsed.
        ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(parsed->Base, QLatin1String(c.base)) << c.text;
            // The expected limit comes from the text: an accepted row that mentions it must give
            // 4. Using 0 for unset is unambiguous, since the parser refuses a limit of 0.
            EXPECT_EQ(parsed->MaxConnections.value_or(0),
                      std::string(c.text).find("max-") != std::string::npos ? 4 : 0)
                << c.text;
            EXPECT_EQ(parsed->Mirrors, c.mirrors) << c.text;
        } else {
            EXPECT_TRUE(why.contains(QLatin1String(c.why))) << c.text << " " << why.toStdString();
        }
    }

    // Only a URL below the base moves, with the rest of it kept.
    const QString base = QStringLiteral("http://a/f");
    const QString mirror = QStringLiteral("http://b/g");
    // The base is cut off and the remainder, /x/y%20z.pak, is appended to the mirror as it stands.
    // Decoding %20 on the way would change the address.
    EXPECT_EQ(vorn::UrlOnServer(QStringLiteral("http://a/f/x/y%20z.pak"), base, mirror),
              QStringLiteral("http://b/g/x/y%20z.pak"));
    EXPECT_EQ(vorn::UrlOnServer(QStringLiteral("http://a/files/x.pak"), base, mirror), QString());
    EXPECT_EQ(vorn::UrlOnServer(QStringLiteral("http://c/f/x.pak"), base, mirror), QString());
}

// The rule over a run of lists, each taken or refused against what the runs before it
// recorded in the file.
TEST(ListSerials, AnOlderListIsRefusedAndTheRecordRemembers) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The DownloadVorn folder does not exist yet in the new temporary folder, so taking a serial
    // has to create it.
    const QString path = dir.filePath(QStringLiteral("DownloadVorn/list-serials"));
    const QString key = QStringLiteral("0123456789abcdef");
    const QString other = QStringLiteral("fedcba9876543210");
    const QString product = QStringLiteral("https://cdn.example.com/game");
    // The rows share one record file and depend on their order. For the first key it goes 5, 6,
    // then 5 is refused and 6 stands. Serial 6 with changed bytes is refused too, so the record
    // must also identify the list. A list without a serial is refused once its key has any record,
    // whatever the product.
    const struct {
        const char* name;
        QString key;
        quint64 serial; // 0: a file of the first form
        QString product;
        QByteArray list;
        SerialStatus status;
        bool forgetFirst;
    } steps[] = {
        {"a first list without a serial", key, 0, {}, "list 0", SerialStatus::Taken, false},
        {"the first with one", key, 5, product, "list 5", SerialStatus::Taken, false},
        {"a higher serial", key, 6, product, "list 6", SerialStatus::Taken, false},
        {"a lower serial", key, 5, product, "list 5", SerialStatus::Rollback, false},
        {"the same serial, the same bytes", key, 6, product, "list 6", SerialStatus::Taken, false},
        {"the same serial, other bytes", key, 6, product, "list 6 changed", SerialStatus::Rollback,
         false},
        {"no serial after one", key, 0, {}, "list 0", SerialStatus::Rollback, false},
        {"another product counts apart", key, 1, QStringLiteral("tools"), "tools 1",
         SerialStatus::Taken, false},
        {"another key counts apart", other, 2, product, "other 2", SerialStatus::Taken, false},
        {"another key's serial does not protect this one", other, 1, product, "other 1",
         SerialStatus::Rollback, false},
        {"the serials of a key forgotten", key, 1, product, "list 1", SerialStatus::Taken, true},
        {"and counted again from the one taken since",
         key,
         0,
         {},
         "list 0",
         SerialStatus::Rollback,
         false},
        {"the other key still remembers", other, 1, product, "other 1", SerialStatus::Rollback,
         false},
    };
    for (const auto& step : steps) {
        if (step.forgetFirst) {
            // Starting at -1 shows that the count is really written. The key has two records by
            // now, the main product and tools, and the other key's record must not be counted.
            int forgotten = -1;
            const auto forgot = vorn::ForgetListSerials(path, step.key, &forgotten);
            ASSERT_EQ(forgot.Status, SerialStatus::Taken) << forgot.Message.toStdString();
            EXPECT_EQ(forgotten, 2) << "its product and the other";
        }
        // Taken before each step, so that a refusal can be shown to leave the record byte for byte
        // the same.
        const QByteArray before = vorn::test::ReadFile(path);
        const auto taken =
            vorn::TakeListSerial(path, step.key, ListSerial{step.serial, step.product}, step.list);
        EXPECT_EQ(taken.Status, step.status) << step.name << ": " << taken.Message.toStdString();
        if (step.status != SerialStatus::Taken) {
            EXPECT_EQ(vorn::test::ReadFile(path), before) << step.name << ": the record changed";
        }
    }
    const auto read = vorn::ReadListSerials(path);
    ASSERT_EQ(read.Outcome.Status, SerialStatus::Taken) << read.Outcome.Message.toStdString();
    std::vector<std::pair<QString, quint64>> records;
    for (const auto& r : read.Records)
        records.emplace_back(r.KeyId + QLatin1Char(' ') + r.Product, r.Serial);
    // The order of records in the file is not part of the contract, so they are sorted before
    // comparing.
    std::sort(records.begin(), records.end());
    // The first key stands at 1, taken after its records were forgotten, and its tools entry is
    // gone. The other key keeps 2. Lists without a serial left no entry.
    const std::vector<std::pair<QString, quint64>> expected{
        {key + QLatin1Char(' ') + product, 1}, {other + QLatin1Char(' ') + product, 2}};
    EXPECT_EQ(records, expected);
}

// A record that cannot be read refuses every signed list and is left as it is: starting
// afresh would take the very list it stands against.
TEST(ListSerials, ARecordThatCannotBeReadIsAFailureNeverAFreshStart) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("list-serials"));
    const QString key = QStringLiteral("0123456789abcdef");
    // Serial 3 makes a real record to damage. Its text has the number between two spaces, which
    // the replacements below depend on.
    ASSERT_EQ(vorn::TakeListSerial(path, key, ListSerial{3, "p"}, "list").Status,
              SerialStatus::Taken);
    const QByteArray good = vorn::test::ReadFile(path);
    // The last row removes the 8 characters that follow the serial, so the number stays readable
    // and just the digest is too short.
    const struct {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"empty", ""},
        {"cut short", good.chopped(5)},
        {"another first line", "vorn-list-serials 9\n"},
        {"a serial that is not a number", QByteArray(good).replace(" 3 ", " three ")},
        {"a digest cut short", QByteArray(good).replace(good.mid(good.indexOf(" 3 ") + 3, 8), "")},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(vorn::test::WriteFile(path, c.text));
        // Against an intact record of 3, serial 2 would be a rollback and 4 would be taken. Both
        // must give StateFailed, so the damage is noticed before serials are compared.
        for (const quint64 serial : {2ULL, 4ULL}) {
            const auto taken = vorn::TakeListSerial(path, key, ListSerial{serial, "p"}, "list");
            EXPECT_EQ(taken.Status, SerialStatus::StateFailed) << c.name << " " << serial;
            // The message has to name the file, in the platform's own path style, so that the user
            // can find it.
            EXPECT_TRUE(taken.Message.contains(QDir::toNativeSeparators(path)))
                << taken.Message.toStdString();
        }
        // Forgetting must also read the record first, so it cannot be used to replace a damaged
        // file with an empty one.
        EXPECT_EQ(vorn::ForgetListSerials(path, key).Status, SerialStatus::StateFailed) << c.name;
        EXPECT_EQ(vorn::test::ReadFile(path), c.text) << c.name << ": the record was replaced";
    }
}

// Several takers at once (the window and `vorn`, here threads) lose no one's record.
TEST(ListSerials, TakersAtOnceLoseNoRecord) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("list-serials"));
    constexpr int takers = 4;
    constexpr int serials = 15;
    std::vector<std::thread> threads;
    // The threads only count their failures, and the main thread checks the total after joining
    // them.
    std::atomic<int> failures{0};
    // The index t is captured by value because the loop changes it while the threads are running;
    // everything else is shared by reference and outlives them through the joins.
    for (int t = 0; t < takers; ++t)
        threads.emplace_back([&, t] {
            // The number is padded with zeros to 16 digits, so thread 2 uses 0000000000000002.
            // Each thread has its own key and raises its own serial, so no take should be refused
            // as a rollback.
            const QString key = QStringLiteral("%1").arg(t, 16, 10, QLatin1Char('0'));
            for (quint64 s = 1; s <= serials; ++s)
                if (vorn::TakeListSerial(path, key, ListSerial{s, "p"}, QByteArray::number(s))
                        .Status != SerialStatus::Taken)
                    ++failures;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    const auto read = vorn::ReadListSerials(path);
    ASSERT_EQ(read.Outcome.Status, SerialStatus::Taken) << read.Outcome.Message.toStdString();
    // All 60 takes rewrite one file. If a taker wrote back a copy read before another's change, a
    // key could be absent here or end below 15.
    ASSERT_EQ(read.Records.size(), std::size_t(takers));
    for (const auto& r : read.Records)
        EXPECT_EQ(r.Serial, quint64(serials)) << r.KeyId.toStdString();
}

// The record lives in the user's configuration folder, which the tests point elsewhere.
TEST(ListSerials, TheRecordIsInTheConfigurationFolder) {
#ifdef Q_OS_WIN
    const char* variable = "APPDATA";
#else
    const char* variable = "XDG_CONFIG_HOME";
#endif
    // The environment belongs to the whole process, so the value is kept and put back before the
    // result is checked.
    const QByteArray saved = qgetenv(variable);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    qputenv(variable, QDir::toNativeSeparators(dir.path()).toLocal8Bit());
    // The path must be asked for while the variable points at the temporary folder.
    const QString path = vorn::DefaultListSerialsPath();
    qputenv(variable, saved);
    // cleanPath turns native separators into slashes, so the comparison works on Windows as well.
    EXPECT_EQ(QDir::cleanPath(path), QDir(dir.path()).filePath("DownloadVorn/list-serials"));
}

} // namespace
