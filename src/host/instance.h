#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/app_state.h"
#include "base/result.h"

namespace vantor {

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kWidgetWindowNotFound = "Widget window not found";
inline constexpr std::string_view kResetPositionArgument = "--reset-position";
inline constexpr std::string_view kResetPositionEvent = "reset-position";
inline constexpr std::string_view kRevealWidgetEvent = "reveal-widget";

// Whether "--reset-position" is among the arguments (compared byte for byte, so an argument
// that is not UTF-8 text never matches).
bool has_reset_argument(const std::vector<std::string>& arguments);

// The app's shell. Its absence is a programming error: the process stops.
Shell& managed_shell(const AppHandle& app);

// The functions below run on the main thread; from any other thread they hand their window
// work to it and wait.

// Shows window `main` without focusing it: "Widget window not found", or the show's text.
Status show_widget(const AppHandle& app);

// Centres window `main` on its monitor's work area, clears the reset flag and shows it. A failed
// centring keeps the flag and leaves the window as it was.
Status reset_widget_position(const AppHandle& app);

// The host half of a position reset: centre and show (errors dropped), raise the reset flag,
// then send "reset-position" to the page. Never fails.
void request_position_reset(const AppHandle& app);

// A later launch handed its arguments over: a reset when "--reset-position" is among them,
// otherwise window `main` is shown and "reveal-widget" sent (nothing without the window). The
// working directory is not used.
void on_second_instance(const AppHandle& app, const std::vector<std::string>& arguments,
                        const std::string& working_directory);

}  // namespace vantor
