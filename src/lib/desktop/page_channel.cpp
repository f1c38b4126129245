/*
 * Carries commands from the web page to native code and events from native code to the page.
 * State, on the GTK thread, takes each script message with its reply. It refuses pages outside the
 * UI, parses the call, and either runs a matching host command or hands it to the dispatcher. An
 * answer may come from any thread; it is posted back and matched to its pending reply by id.
 * Events become scripts, are queued under a mutex, and are delivered in order by one posted drain
 * task at a time.
 */
#include "lib/desktop/page_channel.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

#include "base/c_handle.h"
#include "lib/desktop/main_thread.h"
#include "lib/desktop/page_protocol.h"
#include "platform/glib_ptr.h"

namespace ostrel::lib::desktop {
namespace {

constexpr const char* kForeignPageText = "Команды принимаются только от страниц программы";

using ReplyPtr = CHandle<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// A message the page waits on, with the script context its answer is built in.
struct PendingReply {
  ReplyPtr reply;
  platform::GObjectPtr<JSCContext> context;
};

// A refusal goes back as an error message: a string value as it is, anything else as its JSON
// text. A success becomes a script value, built from JSON in the message's own context.
void send_answer(PendingReply& pending, const Reply& answer) {
  if (!answer.ok) {
    std::string text =
        answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
    // A coded refusal travels as {"code", "text"} in the message, which the page's bridge reads
    // back; no plain refusal text starts with {"code".
    if (!answer.code.empty()) text = Json{{"code", answer.code}, {"text", text}}.dump();
    webkit_script_message_reply_return_error_message(pending.reply.get(), text.c_str());
    return;
  }
  // Invalid UTF-8 is replaced instead of throwing, so a bad file name cannot stop the answer from
  // being sent.
  const std::string json = answer.value.dump(-1, ' ', false, Json::error_handler_t::replace);
  platform::GObjectPtr<JSCValue> value(
      jsc_value_new_from_json(pending.context.get(), json.c_str()));
  webkit_script_message_reply_return_value(pending.reply.get(), value.get());
}

}  // namespace

// Lives on the GTK thread only; callbacks from other threads reach it through a weak
// pointer locked on the GTK thread.
struct PageChannel::State : std::enable_shared_from_this<State> {
  State(WebKitWebView* page, CommandDispatcher& commands, std::vector<HostCommand> own)
      : view(WEBKIT_WEB_VIEW(g_object_ref(page))),
        dispatcher(commands),
        host_commands(std::move(own)) {}

  void receive(JSCValue* message, WebKitScriptMessageReply* reply) {
    // Ids only grow, so a late answer for an erased entry finds nothing rather than reaching
    // another message.
    const std::uint64_t id = next_id++;
    // The reply and its context are referenced so they stay valid until the answer arrives,
    // possibly much later and from another thread.
    pending.emplace(id, PendingReply{ReplyPtr(webkit_script_message_reply_ref(reply)),
                                     platform::GObjectPtr<JSCContext>(JSC_CONTEXT(
                                         g_object_ref(jsc_value_get_context(message))))});
    // Holds only a weak pointer, so an answer that arrives after the channel is gone is dropped
    // instead of touching freed state.
    const Answer answer = [weak = weak_from_this(), id](Reply reply) {
      answer_later(weak, id, std::move(reply));
    };

    const char* uri = webkit_web_view_get_uri(view.get());
    // Judged by the view's current address at each message, so a page navigated away from the UI
    // is refused even though the handler stays connected.
    if (uri == nullptr || !is_ui_address(uri)) {
      answer(Reply{false, kForeignPageText});
      return;
    }
    platform::GCharPtr text(jsc_value_to_json(message, 0));
    auto call = parse_page_call(text ? text.get() : "");
    if (!call) {
      answer(Reply{false, call.error()});
      return;
    }
    for (const HostCommand& command : host_commands) {
      if (command.name != call->cmd) continue;
      // Host commands get the same argument check as the dispatcher's, by describing each one as a
      // synchronous Command.
      auto args = check_args(Command{command.name, command.args, Runs::Sync, {}}, call->args);
      if (!args) {
        answer(Reply{false, args.error()});
      } else {
        command.run(*args, answer);
      }
      // The first host command with a matching name wins; the dispatcher sees only names that no
      // host command claims.
      return;
    }
    dispatcher.call(call->cmd, call->args, answer);
  }

  // From any thread: the answer goes to the GTK thread, then to the page.
  static void answer_later(std::weak_ptr<State> weak, std::uint64_t id, Reply reply) {
    post_to_main([weak = std::move(weak), id, reply = std::move(reply)] {
      const auto state = weak.lock();
      if (!state) return;
      const auto found = state->pending.find(id);
      // The entry is erased after sending, so each message is answered at most once and a second
      // answer for the same id is ignored.
      if (found == state->pending.end()) return;
      send_answer(found->second, reply);
      state->pending.erase(found);
    });
  }

  void deliver(const std::string& script) {
    // No cancellable and no callback are passed, so the result of the script and any error in it
    // are not reported back.
    webkit_web_view_evaluate_javascript(view.get(), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  platform::GObjectPtr<WebKitWebView> view;
  CommandDispatcher& dispatcher;
  const std::vector<HostCommand> host_commands;
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, PendingReply> pending;
};

// Events wait here, in order, until the GTK thread takes them all at once.
struct PageChannel::EventQueue {
  std::mutex mutex;
  std::deque<std::string> scripts;  // guarded by mutex
  bool drain_posted = false;        // guarded by mutex
};

PageChannel::PageChannel(WebKitWebView* view, CommandDispatcher& dispatcher,
                         std::vector<HostCommand> host_commands)
    : state_(std::make_shared<State>(view, dispatcher, std::move(host_commands))),
      events_(std::make_shared<EventQueue>()) {
  const std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
  handler_ = g_signal_connect(
      webkit_web_view_get_user_content_manager(view), signal.c_str(),
      G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                     gpointer state) noexcept -> gboolean {
        // The raw pointer stays valid because the destructor disconnects this handler while state_
        // still holds State. Returning TRUE tells WebKit that the message was handled and will be
        // answered.
        static_cast<State*>(state)->receive(message, reply);
        return TRUE;
      }),
      state_.get());
}

PageChannel::~PageChannel() {
  g_signal_handler_disconnect(webkit_web_view_get_user_content_manager(state_->view.get()),
                              handler_);
}

void PageChannel::emit(std::string_view event, const Json& payload) {
  std::string script = event_script(event, payload);
  std::lock_guard lock(events_->mutex);
  events_->scripts.push_back(std::move(script));
  // While a drain task is posted but has not run yet, a new script just joins the queue; that task
  // will deliver it too.
  if (events_->drain_posted) return;
  events_->drain_posted = true;
  post_to_main([weak = std::weak_ptr<State>(state_), queue = events_] {
    std::deque<std::string> scripts;
    {
      std::lock_guard lock(queue->mutex);
      // Swapped under the lock and delivered outside it, so emit on other threads never waits for
      // a script to be evaluated.
      scripts.swap(queue->scripts);
      // Cleared under the same lock as the swap, so a script pushed after this point posts a new
      // drain task.
      queue->drain_posted = false;
    }
    const auto state = weak.lock();
    if (!state) return;
    for (const std::string& script : scripts) state->deliver(script);
  });
}

}  // namespace ostrel::lib::desktop
