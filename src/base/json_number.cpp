/*
 * Formats a finite number in scientific form first, whose exponent then decides whether that text
 * or a second, fixed form is appended.
 */
#include "base/json_number.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vantor {

void append_json_double(double value, std::string& out) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (value == 0) {
        value = 0.0;  // -0.0 is written as 0.0: a readout of "-0" means nothing to anyone
    }
    char buf[64];
    const auto sci = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const char* e = std::find(buf, sci.ptr, 'e');
    int exponent = 0;
    // from_chars accepts a minus sign but no plus, so "e+03" is parsed from "03" and "e-05" from
    // "-05".
    std::from_chars(e + (e[1] == '+' ? 2 : 1), sci.ptr, exponent);
    if (exponent < -4 || exponent > 14) {
        out.append(buf, sci.ptr);
        return;
    }
    const auto fixed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    out.append(buf, fixed.ptr);
    // 1500 is printed as "1500" and gains ".0"; 0.25 already has its point.
    if (std::find(buf, fixed.ptr, '.') == fixed.ptr) {
        out += ".0";
    }
}

}  // namespace vantor
