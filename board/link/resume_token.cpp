/*
 * Makes random tokens and recognises them later by hashing the presented text and comparing
 * digests. The hash covers the hex text, not the raw bits, so digest_text and token_digest_text
 * agree for the same token.
 */
#include "board/link/resume_token.h"

#include <nettle/memops.h>
#include <nettle/sha2.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace kelmo {
namespace {

using Digest = std::array<uint8_t, SHA256_DIGEST_SIZE>;

Digest digest_of(std::string_view text)
{
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, text.size(), reinterpret_cast<const uint8_t *>(text.data()));
    Digest out;
    sha256_digest(&context, out.size(), out.data());
    return out;
}

std::string hex(const uint8_t *bytes, size_t size)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        // High half first: 0x3A becomes "3a".
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
    }
    return out;
}

}  // namespace

Result<std::string> ResumeToken::issue()
{
    uint8_t bits[kTokenSize / 2];
    size_t got = 0;
    while (got < sizeof bits) {
        // getrandom may give fewer bytes than asked or be interrupted, so each pass asks only for
        // the rest.
        const ssize_t n = getrandom(bits + got, sizeof bits - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Failed{std::string("no random bits for a resume token: ") + std::strerror(errno)};
        got += static_cast<size_t>(n);
    }
    std::string text = hex(bits, sizeof bits);
    // Reached only with all bits in hand; after a failure the token held before still matches.
    digest_ = digest_of(text);
    held_ = true;
    return text;
}

bool ResumeToken::matches(std::string_view presented) const
{
    // Without an issued token nothing matches, whatever is presented.
    if (!held_ || !token_form(presented)) return false;
    const Digest given = digest_of(presented);
    return memeql_sec(given.data(), digest_.data(), given.size()) != 0;
}

std::string ResumeToken::digest_text() const
{
    return held_ ? hex(digest_.data(), digest_.size()) : "";
}

std::string token_digest_text(std::string_view token)
{
    const Digest digest = digest_of(token);
    return hex(digest.data(), digest.size());
}

}  // namespace kelmo
