#include "platform/clipboard.hpp"

#include <gtk/gtk.h>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "lib/command_dispatcher.hpp"
#include "local_network/network_commands.hpp"
#include "local_network/pass_phrase.hpp"
#include "platform/linux/desktop_test_support.hpp"

namespace kestrelvane {
namespace {

using testing::run_helper_mode;

std::optional<std::string> read_in_process() {
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (!text) return std::nullopt;
  std::string copy(text);
  g_free(text);
  return copy;
}

TEST(GtkClipboard, TextBecomesTheClipboardsTextForEveryClient) {
  const std::string text = "Lab \xC3\xA9 \"quoted\"";
  ASSERT_EQ(platform::set_clipboard_text(text), std::nullopt);
  EXPECT_EQ(read_in_process(), text);
  EXPECT_EQ(run_helper_mode("--read-clipboard"), text);  // another X client

  ASSERT_EQ(platform::set_clipboard_text("second"), std::nullopt);  // a later copy replaces it
  EXPECT_EQ(run_helper_mode("--read-clipboard"), "second");
}

struct CopyCommand : ::testing::Test {
  boost::asio::io_context runtime;
  ManagedState managed;
  CommandDispatcher dispatcher{managed, runtime.get_executor()};
  void SetUp() override {
    local_network::register_network_commands(dispatcher, platform::make_system_network_service());
  }

  Outcome call(const std::string& name) {
    std::optional<Outcome> answer;
    Responder responder([&answer](Outcome o) { answer = std::move(o); });
    EXPECT_TRUE(dispatcher.invoke_handler(name, CallPayload{}, responder));
    return answer.value_or(Outcome{false, "no answer"});
  }
};

TEST_F(CopyCommand, PutsExactlyThePassPhraseOnTheClipboard) {
  const Outcome outcome = call("copy_controller_wifi_password");
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.value, true);

  // Compared without ever printing the pass phrase.
  const std::string phrase = local_network::controller_wifi_pass_phrase();
  const std::optional<std::string> seen = run_helper_mode("--read-clipboard");
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->size(), phrase.size());
  EXPECT_TRUE(*seen == phrase) << "the clipboard holds something other than the pass phrase";
  EXPECT_EQ(seen->find_first_of("\r\n"), std::string::npos);
  const std::optional<std::string> in_process = read_in_process();
  EXPECT_TRUE(in_process && *in_process == phrase);
}

TEST_F(CopyCommand, RejectsWithoutADisplay) {
  EXPECT_EQ(run_helper_mode("--copy-without-display"), "rejected \"Unable to open Windows clipboard.\"");
}

}  // namespace
}  // namespace kestrelvane
