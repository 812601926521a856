// A signature file as any server may send it beside a list, checked against a key of
// this target's own; and lists of any bytes signed with that key, which must verify.
#include "uListSignature.h"

#include <QDateTime>

#include <cstddef>
#include <cstdint>

using namespace vorn;

namespace {

const QByteArray ListPage("https://example.invalid/a.pak;0123456789abcdef0123456789abcdef|");

struct Publisher {
    KeyPair Key = GenerateKeyPair();
    std::vector<PublisherKey> Keys{{Key.Public, KeyIdOf(Key.Public)}};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Publisher publisher;
    static const QDateTime now = QDateTime::currentDateTimeUtc();
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));

    // What a file claims: serial 0 and no product (first form), or a serial in range and a
    // product a publisher could have named.
    if (const auto claimed = ClaimedSerial(input)) {
        const bool firstForm = claimed->Serial == 0 && claimed->Product.isEmpty();
        const bool secondForm = claimed->Serial >= 1 && claimed->Serial <= MaxListSerial &&
                                IsValidProduct(claimed->Product);
        if (!firstForm && !secondForm)
            __builtin_trap();
    }

    // Nobody but the key's holder can make a file that verifies with it.
    const SignatureVerdict forged = VerifyList(ListPage, input, publisher.Keys, now);
    if (forged == SignatureVerdict::Valid || forged == SignatureVerdict::Expired ||
        forged == SignatureVerdict::NotChecked || forged == SignatureVerdict::Missing)
        __builtin_trap();

    // The input as a list page, its first line as a product: what SignList makes, VerifyList
    // takes, with the same serial and product.
    const qsizetype lineEnd = input.indexOf('\n');
    const QString product = QString::fromUtf8(input.left(lineEnd < 0 ? 0 : lineEnd));
    const ListSerial serial{quint64(size) * 7919 % MaxListSerial + 1, product};
    const QByteArray signature = SignList(input, publisher.Key, std::nullopt, serial);
    if (signature.isEmpty() != !IsValidProduct(product))
        __builtin_trap();
    if (!signature.isEmpty()) {
        ListSerial read;
        if (VerifyList(input, signature, publisher.Keys, now, &read) != SignatureVerdict::Valid ||
            read.Serial != serial.Serial || read.Product != serial.Product)
            __builtin_trap();
        // Not a byte more or less of the list passes.
        if (VerifyList(input + '\n', signature, publisher.Keys, now) != SignatureVerdict::Wrong)
            __builtin_trap();
    }
    return 0;
}
