#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/menu.h"
#include "platform/publish_sink.h"

namespace vantor {

enum class MouseButton { left, middle, right };
enum class ButtonState { down, up };

// What the tray reports about its icon.
struct TrayEvent {
    enum class Kind { click, double_click, enter, move, leave };
    Kind kind = Kind::click;
    std::string id;  // the icon's id
    MouseButton button = MouseButton::left;
    ButtonState state = ButtonState::up;  // clicks only
};

using TrayEventHandler = std::function<void(const TrayEvent&)>;

// 8 bits per channel, rows top to bottom, width * height * 4 bytes.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

struct TrayOptions {
    std::string id;
    std::string tooltip;  // plain text, may hold line breaks
    // Opened by the right button. The left button goes to `on_event` only: a menu opened by a
    // left press would grab the pointer, and the click's release would never be reported.
    std::shared_ptr<ContextMenu> menu;
    TrayEventHandler on_event;  // main thread
    RgbaImage icon;
    // The icon's alpha is its shape; its colour follows the desktop theme's foreground.
    bool icon_is_template = false;
};

// A tray icon; set_tooltip (plain text) from any thread, carried out on the main thread.
class TrayIcon : public TrayTooltip {
  public:
    virtual const std::string& id() const = 0;
    virtual Result<std::string> tooltip() = 0;
};

class TrayService {
  public:
    virtual ~TrayService() = default;
    // Main thread. Fails when the id is taken or the icon cannot be made; a desktop without a
    // tray host is no failure (the icon appears once a host does).
    virtual Result<std::shared_ptr<TrayIcon>> build(TrayOptions options) = 0;
    // Any thread; null when no icon has the id.
    virtual std::shared_ptr<TrayIcon> find(std::string_view id) = 0;
};

// Sets the tooltip of the service's icon with this id, looked up at each call: nothing happens
// while there is none. For AppServices::tray, which exists before setup builds the icon.
std::shared_ptr<TrayTooltip> tray_tooltip_by_id(std::shared_ptr<TrayService> service,
                                                std::string id);

}  // namespace vantor
