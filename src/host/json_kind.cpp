/*
 * Names a JSON value's type for decoding errors and adds the value itself for booleans, numbers
 * and strings.
 */
#include "host/json_kind.h"

namespace vantor {

std::string json_kind(const nlohmann::json& v) {
    using nlohmann::json;
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
        // The parser stores 7 as unsigned and -7 as signed; both read as "integer".
        case json::value_t::number_unsigned:
            return "integer `" + v.dump() + "`";
        case json::value_t::number_float:
            return "floating point `" + v.dump() + "`";
        case json::value_t::string:
            // The dump adds quotes and escapes. Invalid UTF-8 is replaced, since the default
            // handler would throw while an error text is being built.
            return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

}  // namespace vantor
