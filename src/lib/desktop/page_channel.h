// The page's two channels: commands from the page to the dispatcher (or to one of the
// host's own commands) with the answer to that very message, and events from any thread
// to the page.
//
// Commands are taken only from pages of the UI. The dispatcher's answers come back on
// its threads and are handed to the GTK thread, which replies to the page. Everything
// but emit() runs on the GTK thread.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/command_dispatcher.h"
#include "platform/event_sink.h"

namespace ostrel::lib::desktop {

// The answer to one call; call it once, on the GTK thread.
using Answer = std::function<void(Reply)>;

// A command the host runs itself on the GTK thread (the file dialog), with arguments
// declared and checked like the dispatcher's.
struct HostCommand {
  std::string name;
  std::vector<std::pair<std::string, ArgType>> args;
  std::function<void(const Args&, Answer)> run;
};

class PageChannel final : public platform::EventSink {
 public:
  // Takes the messages of `view` (whose content manager has the handler registered).
  // `dispatcher` must outlive the channel.
  PageChannel(WebKitWebView* view, CommandDispatcher& dispatcher,
              std::vector<HostCommand> host_commands);
  // Stops taking messages; answers and events still under way are dropped.
  ~PageChannel() override;
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

  // Hands the event to the GTK thread, which delivers it to the page. Any thread.
  void emit(std::string_view event, const Json& payload) override;

 private:
  struct State;
  struct EventQueue;
  std::shared_ptr<State> state_;
  std::shared_ptr<EventQueue> events_;
  gulong handler_ = 0;
};

}  // namespace ostrel::lib::desktop
