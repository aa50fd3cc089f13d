#pragma once

#include <string>

namespace vantor {

// Appends a double as JSON: the shortest digits that read back to the same value, laid out as
// the JSON library lays out numbers (plain from 1e-4 up to 1e15 with ".0" after a whole number,
// else exponent form such as 1e-05), or null when not finite; negative zero is written as 0.0.
// The library's own writer sometimes adds a 17th digit (0.012070000000000001).
void append_json_double(double value, std::string& out);

}  // namespace vantor
