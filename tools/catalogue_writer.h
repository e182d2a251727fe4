// The catalogue compiler's two halves: reading a catalogue source (one message a line:
// number, severity, text) with its checks, and laying out the catalogue file image that the
// library reads. Shared by the zukmsgc tool and the tests that build catalogues of their own.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <utility>
#include <vector>

namespace zuk::catalogue {

struct SourceMessage {
  uint32_t number;
  char severity;  // I, W, E, S, or '-' for texts that are no messages (severity words)
  std::string text;
};

// Reads a source: "#" comment lines and blank lines are skipped; every other line holds
// "0xNNNNNNNN <severity> <text>" with the escapes \n, \t and \\ in the text. Numbers must
// ascend within each block that a comment line begins and occur once in the file (the
// messages come back sorted), every "%" must open a "%N$s" marker, and a text that begins with a message id
// ("ZUK00526E", "ZUKB500E") must carry the line's severity as the id's letter. False with
// "line N: reason" in the error.
bool ParseSource(std::istream& in, std::vector<SourceMessage>* out, std::string* error);

// The file image of messages given in ascending order of number.
std::vector<uint8_t> BuildImage(const std::vector<std::pair<uint32_t, std::string>>& messages);

}  // namespace zuk::catalogue
