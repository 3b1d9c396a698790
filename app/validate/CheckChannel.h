// SPDX-License-Identifier: MIT
// The result channel of a check's process: the random token that frames a result, held in the
// check's process only masked, and the frame written there and read back by the validator.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>

namespace varnex::validate {

// A check's token: the validator trusts a result framed with it (sent as 32 hex digits).
using Token = std::array<unsigned char, 16>;

// Fills `bytes` with random ones, straight from the kernel: no copy of them is left anywhere.
void FillRandom(unsigned char* bytes, std::size_t size);

// The check's token in the check's process, never whole in its memory but while its result is
// sent: its bytes XOR a random pad, pad and masked bytes in two allocations of their own. Every
// plain copy the process inherited is wiped when it is made.
class MaskedToken {
public:
    explicit MaskedToken(Token& plain);

    // Appends the token in hex to `text`, which must have room for it (no copy is left behind by
    // a reallocation).
    void appendTo(std::string& text) const;

private:
    std::unique_ptr<Token> pad_;
    std::unique_ptr<Token> masked_;
};


// Writes `payload` on `channel` framed with `token`: "result TOKEN LENGTH", the payload, and
// "end TOKEN", so that a forged or cut-off message is seen. The frame is made in one allocation
// of its exact size and wiped once it is sent.
void SendFramed(int channel, const MaskedToken& token, const std::string& payload);

// The payload of `received` when it is exactly one frame with `token`, compared without the
// token being written out; false for anything else.
bool Unframe(const Token& token, const std::string& received, std::string& payload);

} // namespace varnex::validate
