// SPDX-License-Identifier: MIT
// The result channel of a check's process (see CheckChannel.h).
#include "CheckChannel.h"

#include <string.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <tuple>

#include "output/FileOutput.h"

namespace varnex::validate {

namespace {

// Lowercase only: appendTo writes with this table and HoldsToken compares against it, so a frame
// whose token is in uppercase hex is rejected.
constexpr char kHexDigits[] = "0123456789abcdef";

// Whether `text` at `at` holds `token` in hex, without writing the token out anywhere.
bool HoldsToken(const std::string& text, std::size_t at, const Token& token) {
    // Two hex characters are needed per token byte after `at`; a 16-byte token needs 32, so
    // shorter text fails here before any index runs past its end.
    if (text.size() < at + 2 * token.size()) {
        return false;
    }
    for (std::size_t i = 0; i < token.size(); ++i) {
        // Compares each byte's high nibble, then its low one, with the digit it must be, so the
        // token is never rendered as text.
        if (text[at + 2 * i] != kHexDigits[token[i] >> 4] || text[at + 2 * i + 1] != kHexDigits[token[i] & 0xf]) {
            return false;
        }
    }
    return true;
}

} // namespace

void FillRandom(unsigned char* bytes, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        // getrandom can return fewer bytes than asked or fail with EINTR, so the loop keeps count
        // and retries; any other error fills the rest from std::random_device.
        const ssize_t n = getrandom(bytes + filled, size - filled, 0);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
        } else if (errno != EINTR) {
            std::random_device device; // no getrandom: the library's source, byte by byte
            for (; filled < size; ++filled) {
                bytes[filled] = static_cast<unsigned char>(device());
            }
        }
    }
}

MaskedToken::MaskedToken(Token& plain) : pad_(std::make_unique<Token>()), masked_(std::make_unique<Token>()) {
    FillRandom(pad_->data(), pad_->size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        (*masked_)[i] = static_cast<unsigned char>(plain[i] ^ (*pad_)[i]);
    }
    // explicit_bzero is not optimised away, so the caller's plain token is left all zero.
    explicit_bzero(plain.data(), plain.size());
}

void MaskedToken::appendTo(std::string& text) const {
    for (std::size_t i = 0; i < pad_->size(); ++i) {
        const unsigned byte = (*masked_)[i] ^ (*pad_)[i];
        text += kHexDigits[byte >> 4];
        text += kHexDigits[byte & 0xf];
    }
}

void SendFramed(int channel, const MaskedToken& token, const std::string& payload) {
    const std::string length = std::to_string(payload.size());
    const std::size_t hex = 2 * std::tuple_size_v<Token>;
    std::string frame;
    // Reserves the exact frame size: 7 for "result ", the token's hex, a space, the length, a
    // newline, the payload, 5 for "\nend ", the hex again and a newline, so neither appendTo call
    // reallocates.
    frame.reserve(7 + hex + 1 + length.size() + 1 + payload.size() + 5 + hex + 1);
    frame += "result ";
    token.appendTo(frame);
    frame += ' ';
    frame += length;
    frame += '\n';
    frame += payload;
    frame += "\nend ";
    token.appendTo(frame);
    frame += '\n';
    // When the channel is gone there is nobody left to tell.
    (void)app::WriteAll(channel, frame);
    explicit_bzero(frame.data(), frame.size());
}

bool Unframe(const Token& token, const std::string& received, std::string& payload) {
    const std::size_t hex = 2 * token.size();
    if (received.compare(0, 7, "result ") != 0 || !HoldsToken(received, 7, token) || received.size() <= 7 + hex ||
        received[7 + hex] != ' ') {
        return false;
    }
    const std::size_t start = 7 + hex + 1;
    const std::size_t newline = received.find('\n', start);
    // The length field must have 1 to 12 digits, which keeps its value below 10^12.
    if (newline == std::string::npos || newline == start || newline - start > 12) {
        return false;
    }
    std::size_t length = 0;
    for (std::size_t i = start; i < newline; ++i) {
        if (received[i] < '0' || received[i] > '9') {
            return false;
        }
        length = length * 10 + static_cast<std::size_t>(received[i] - '0');
    }
    // For the payload "ok", the newline is at 41 and tail is 44, so the frame must be exactly 44 +
    // 38 = 82 bytes; trailing data or a wrong length fails.
    const std::size_t tail = newline + 1 + length; // "\nend TOKEN\n"
    if (received.size() != tail + 5 + hex + 1 || received.compare(tail, 5, "\nend ") != 0 || !HoldsToken(received, tail + 5, token) ||
        received.back() != '\n') {
        return false;
    }
    payload = received.substr(newline + 1, length);
    return true;
}

} // namespace varnex::validate
