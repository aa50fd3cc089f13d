#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vantor {

// One page file compiled into the executable, by its URL path ("/index.html").
struct Asset {
    std::string_view path;
    std::span<const std::uint8_t> bytes;
    std::string_view content_type;
};

// The page files, looked up by exact path.
class AssetTable {
  public:
    AssetTable() = default;
    explicit AssetTable(std::vector<Asset> assets);

    // Exact, case-sensitive match; no normalisation of "..", "//" or a query.
    const Asset* find(std::string_view path) const;
    std::span<const Asset> entries() const { return assets_; }

  private:
    std::vector<Asset> assets_;  // sorted by path
};

// The Content-Type for a page file by its extension; empty for an extension the page may not use.
std::string_view content_type_for(std::string_view path);
// Whether the content type is an HTML document (it gets the security policy).
bool is_html(std::string_view content_type);

}  // namespace vantor
