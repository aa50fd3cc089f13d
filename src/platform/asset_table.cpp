#include "platform/asset_table.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vantor {

namespace {

struct TypeEntry {
    std::string_view extension;
    std::string_view type;
};

// Module scripts are only run with a JavaScript MIME type.
constexpr std::array kTypes{
    TypeEntry{".html", "text/html"},        TypeEntry{".js", "text/javascript"},
    TypeEntry{".mjs", "text/javascript"},   TypeEntry{".css", "text/css"},
    TypeEntry{".json", "application/json"}, TypeEntry{".svg", "image/svg+xml"},
    TypeEntry{".png", "image/png"},         TypeEntry{".ico", "image/x-icon"},
    TypeEntry{".woff2", "font/woff2"},      TypeEntry{".woff", "font/woff"},
    TypeEntry{".txt", "text/plain"},
};

}  // namespace

AssetTable::AssetTable(std::vector<Asset> assets) : assets_(std::move(assets)) {
    std::sort(assets_.begin(), assets_.end(),
              [](const Asset& a, const Asset& b) { return a.path < b.path; });
}

const Asset* AssetTable::find(std::string_view path) const {
    auto it = std::lower_bound(assets_.begin(), assets_.end(), path,
                               [](const Asset& a, std::string_view p) { return a.path < p; });
    if (it == assets_.end() || it->path != path) {
        return nullptr;
    }
    return &*it;
}

std::string_view content_type_for(std::string_view path) {
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    std::string_view ext = name.substr(dot);
    for (const auto& t : kTypes) {
        if (t.extension == ext) {
            return t.type;
        }
    }
    return {};
}

bool is_html(std::string_view content_type) {
    return content_type == "text/html";
}

}  // namespace vantor
