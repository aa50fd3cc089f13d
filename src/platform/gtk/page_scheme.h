#pragma once

#include <webkit2/webkit2.h>

#include "platform/asset_table.h"
#include "platform/security_policy.h"

namespace vantor::gtk {

// Serves the page-file table under the page scheme: exact path, host "localhost", GET only, the
// file's content type, and the security policy on HTML documents. Anything else answers 404
// (405 for another method).
class PageScheme {
  public:
    PageScheme(const AssetTable& assets, const SecurityPolicy& policy)
        : assets_(assets), policy_text_(policy.text()) {}

    // Registers the scheme (secure, CORS-enabled) with a copy of this handler.
    void register_on(WebKitWebContext* context) const;

  private:
    static void handle(WebKitURISchemeRequest* request, gpointer self);
    void serve(WebKitURISchemeRequest* request) const;

    const AssetTable& assets_;
    std::string policy_text_;
};

}  // namespace vantor::gtk
