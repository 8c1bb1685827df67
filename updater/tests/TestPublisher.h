#pragma once
// A publisher for tests: an Ed25519 key pair generated for the run (nothing secret lives in the
// tree) that signs package statements the way the publisher tool does. Header only, so the
// native sanitizer build can use it too.
#include <cryptopp/osrng.h>
#include <cryptopp/xed25519.h>

#include <cstddef>
#include <string>

#include "updater/PackageSignature.h"

struct TestPublisher {
    TestPublisher() {
        CryptoPP::AutoSeededRandomPool random;
        signer = CryptoPP::ed25519Signer(random);
        CryptoPP::ed25519Verifier verifier(signer);
        const auto& key = static_cast<const CryptoPP::ed25519PublicKey&>(verifier.GetPublicKey());
        publicKey.assign(reinterpret_cast<const char*>(key.GetPublicKeyBytePtr()), kPublisherKeyBytes);
    }

    // Standard Base64 (with padding) of the signature over the package statement.
    std::string Sign(const std::string& cid, const std::string& version, const std::string& digest) const {
        return Sign(PackageStatement(cid, version, digest));
    }

    // Standard Base64 (with padding) of the signature over any statement.
    std::string Sign(const std::string& statement) const {
        std::string signature(kPackageSignatureBytes, '\0');
        CryptoPP::AutoSeededRandomPool random;
        signer.SignMessage(random, reinterpret_cast<const CryptoPP::byte*>(statement.data()),
                           statement.size(), reinterpret_cast<CryptoPP::byte*>(&signature[0]));
        return Base64(signature);
    }

    static std::string Base64(const std::string& bytes) {
        static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string text;
        for (std::size_t i = 0; i < bytes.size(); i += 3) {
            unsigned group = static_cast<unsigned char>(bytes[i]) << 16;
            if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
            if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
            text += kAlphabet[(group >> 18) & 63];
            text += kAlphabet[(group >> 12) & 63];
            text += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
            text += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
        }
        return text;
    }

    const unsigned char* Key() const { return reinterpret_cast<const unsigned char*>(publicKey.data()); }

    // The public key in hexadecimal, as a delegation names it.
    std::string Hex(bool upper = false) const {
        const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        std::string hex;
        for (unsigned char c : publicKey) {
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        return hex;
    }

    CryptoPP::ed25519Signer signer;
    std::string publicKey;
};
