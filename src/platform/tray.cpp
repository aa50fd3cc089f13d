/*
 * Forwards tooltip text to whichever tray icon currently has a given id.
 */
#include "platform/tray.h"

namespace vantor {

namespace {

class TooltipById : public TrayTooltip {
  public:
    TooltipById(std::shared_ptr<TrayService> service, std::string id)
        : service_(std::move(service)), id_(std::move(id)) {}

    Status set_tooltip(std::string text) override {
        // A null service counts as a missing icon. Either way the text is dropped, not kept for a
        // later icon, and the caller still gets success.
        std::shared_ptr<TrayIcon> icon = service_ ? service_->find(id_) : nullptr;
        if (!icon) {
            return {};
        }
        return icon->set_tooltip(std::move(text));
    }

  private:
    std::shared_ptr<TrayService> service_;
    std::string id_;
};

}  // namespace

std::shared_ptr<TrayTooltip> tray_tooltip_by_id(std::shared_ptr<TrayService> service,
                                                std::string id) {
    return std::make_shared<TooltipById>(std::move(service), std::move(id));
}

}  // namespace vantor
