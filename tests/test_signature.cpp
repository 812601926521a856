// Signed lists: every way a list or its signature can be tampered with is refused, and
// says which; keys rotate; without keys nothing is checked.
#include "uListSignature.h"

#include "support/TestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using vorn::KeyPair;
using vorn::SignatureVerdict;
using V = SignatureVerdict;

namespace {

vorn::PublisherKey KeyOf(const KeyPair& pair) {
    return {pair.Public, vorn::KeyIdOf(pair.Public)};
}

TEST(ListSignature, EachTamperingIsRefusedWithItsReason) {
    const KeyPair key = vorn::GenerateKeyPair();
    const KeyPair other = vorn::GenerateKeyPair();
    const QByteArray list = "http://h/a.pak;0123456789abcdef0123456789abcdef|\r\n"
                            "http://h/setup.exe;fedcba9876543210fedcba9876543210";
    const QDateTime now =
        QDateTime::fromString(QStringLiteral("2027-01-10T12:00:00Z"), Qt::ISODate);
    const QDateTime later = now.addDays(30);
    const QByteArray good = vorn::SignList(list, key, later);
    ASSERT_FALSE(good.isEmpty());
    QByteArray changedByte = list;
    changedByte[20] = changedByte[20] == 'x' ? 'y' : 'x';
    QByteArray otherSignatureOurId = vorn::SignList(list, other, later);
    otherSignatureOurId.replace(vorn::KeyIdOf(other.Public).toLatin1(),
                                vorn::KeyIdOf(key.Public).toLatin1());
    QByteArray extended = good;
    extended.replace(later.toUTC().toString(Qt::ISODate).toLatin1(), "never");
    QByteArray garbled = good;
    garbled.replace("signature: ", "signature: !!");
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
    const std::vector<vorn::PublisherKey> both{KeyOf(oldKey), KeyOf(newKey)};
    EXPECT_EQ(vorn::VerifyList(list, byOld, both, now), V::Valid);
    EXPECT_EQ(vorn::VerifyList(list, byNew, both, now), V::Valid);
    EXPECT_EQ(vorn::VerifyList(list, byOld, {KeyOf(newKey)}, now), V::UnknownKey);
    EXPECT_EQ(vorn::VerifyList(list, std::nullopt, {}, now), V::NotChecked);

    // Keys as the build and the environment give them.
    const QString text = QString::fromLatin1(oldKey.Public.toBase64()) + QStringLiteral(" , ") +
                         QString::fromLatin1(newKey.Public.toBase64());
    QString bad;
    const auto parsed = vorn::ParsePublisherKeys(text, &bad);
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_TRUE(bad.isEmpty());
    EXPECT_EQ(vorn::VerifyList(list, byNew, parsed, now), V::Valid);
    const auto mistyped = vorn::ParsePublisherKeys(QStringLiteral("not-a-key"), &bad);
    ASSERT_EQ(mistyped.size(), 1u) << "a mistyped key still demands a signature";
    EXPECT_EQ(bad, QStringLiteral("not-a-key"));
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
    const QByteArray written = vorn::test::ReadFile(path);
    EXPECT_FALSE(vorn::WriteSecretKeyFile(path, vorn::GenerateKeyPair(), &error));
    EXPECT_EQ(vorn::test::ReadFile(path), written) << "an existing key was overwritten";
    const auto read = vorn::ReadSecretKeyFile(path, &error);
    ASSERT_TRUE(read.has_value()) << error.toStdString();
    EXPECT_EQ(read->Public, key.Public);
    EXPECT_EQ(vorn::VerifyList("x", vorn::SignList("x", *read, std::nullopt), {KeyOf(key)},
                               QDateTime::currentDateTimeUtc()),
              V::Valid);
    ASSERT_TRUE(
        vorn::test::WriteFile(dir.filePath(QStringLiteral("junk")), "vorn-secret-key 1\nxx\n"));
    EXPECT_FALSE(vorn::ReadSecretKeyFile(dir.filePath(QStringLiteral("junk")), &error).has_value());
}

} // namespace
