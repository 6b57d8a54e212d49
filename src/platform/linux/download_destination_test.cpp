/*
 * Checks the download rules as tables of inputs and expected results, with no engine and no files
 * on disk. Existing files are played by a set of path strings or by a lambda that calls every path
 * taken. The tables print their input when a row fails, so a new rule is best added as a new row.
 */
#include "platform/linux/download_destination.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kestrelvane::platform {
namespace {

struct NameCase {
  std::string suggested;
  std::string expected;
};

// Several rows depend on more than one step. "name.csv..." first turns into "name.csv_" and then
// loses the mark at its end, and the two bytes of the non-ASCII letter become "__", which is
// trimmed from the front. The row with a NUL passes its length, 7, because a string built from the
// bare literal would stop at the NUL.
TEST(DownloadDestination, SafeNameKeepsOneHarmlessComponentInsideTheFolder) {
  const NameCase cases[] = {
      {"kestrelvane-sensors-2026-12-07.csv", "kestrelvane-sensors-2026-12-07.csv"},
      {"sensor_history.csv", "sensor_history.csv"},
      // Path separators and traversal never survive.
      {"../../etc/passwd", "etc_passwd"},
      {"..\\..\\boot.ini", "boot.ini"},
      {"/tmp/abs.csv", "tmp_abs.csv"},
      {"a/../b.csv", "a___b.csv"},
      {"report..csv", "report_csv"},
      {"..", std::string(FALLBACK_DOWNLOAD_NAME)},
      {".", std::string(FALLBACK_DOWNLOAD_NAME)},
      // Hidden names and option-like names lose their leading marks.
      {".bashrc", "bashrc"},
      {"-rf.csv", "rf.csv"},
      {"_.csv", "csv"},
      // Control characters, NUL, blanks and anything outside ASCII become "_".
      {std::string("a\0b.csv", 7), "a_b.csv"},
      {"line\nbreak.csv", "line_break.csv"},
      {"Wasser temperatur.csv", "Wasser_temperatur.csv"},
      {"\xC3\xA4rger.csv", "rger.csv"},
      {"", std::string(FALLBACK_DOWNLOAD_NAME)},
      {"///", std::string(FALLBACK_DOWNLOAD_NAME)},
      {"name.csv...", "name.csv"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_download_name(c.suggested), c.expected) << "suggested: " << c.suggested;
  }
}

TEST(DownloadDestination, SafeNameShortensLongNamesKeepingTheExtension) {
  // The input has 304 bytes: 116 letters are kept and the four bytes of ".csv" fill the name up to
  // the limit of 120.
  const std::string name = safe_download_name(std::string(300, 'x') + ".csv");
  EXPECT_EQ(name.size(), MAX_DOWNLOAD_NAME_BYTES);
  EXPECT_TRUE(name.ends_with(".csv"));
  // With no extension to keep, the letters alone fill the whole limit.
  EXPECT_EQ(safe_download_name(std::string(300, 'y')).size(), MAX_DOWNLOAD_NAME_BYTES);
}

TEST(DownloadDestination, SafeNameNeverHoldsASeparatorOrAParentReference) {
  // These inputs are checked for properties, not exact names. "../" and "./.\\./" consist of
  // nothing but marks and end as the fallback name, while "....csv" ends as "csv".
  for (const std::string& hostile : {std::string("../"), std::string("..../..../x"), std::string("./.\\./"),
                                     std::string("....csv"), std::string("a/./b/../../c")}) {
    const std::string name = safe_download_name(hostile);
    EXPECT_EQ(name.find('/'), std::string::npos) << hostile;
    EXPECT_EQ(name.find('\\'), std::string::npos) << hostile;
    EXPECT_EQ(name.find(".."), std::string::npos) << hostile;
    // front() needs a name that is not empty, which the fallback guarantees.
    EXPECT_NE(name.front(), '.') << hostile;
  }
}

TEST(DownloadDestination, FolderIsTheConfiguredOneElseHomeDownloads) {
  struct Case {
    std::optional<std::string> xdg, desktop, home;
    std::string expected;
  };
  // The first usable setting wins, in the order xdg, desktop, home. An empty expected string
  // stands for the empty path, returned when no absolute folder is known; a relative home is
  // refused too, so that downloads never depend on the working directory.
  const Case cases[] = {
      {"/data/dl", "/home/op/Downloads", "/home/op", "/data/dl"},
      {std::nullopt, "/home/op/Herunterladen", "/home/op", "/home/op/Herunterladen"},
      {"", std::nullopt, "/home/op", "/home/op/Downloads"},
      // A relative setting is not a place.
      {"dl", std::nullopt, "/home/op", "/home/op/Downloads"},
      // The home folder itself means "not configured".
      {"/home/op/", "/home/op", "/home/op", "/home/op/Downloads"},
      {"/tmp/x/../dl", std::nullopt, "/home/op", "/tmp/dl"},
      {std::nullopt, std::nullopt, std::nullopt, ""},
      {std::nullopt, std::nullopt, "relative-home", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_downloads_folder(c.xdg, c.desktop, c.home).string(), c.expected)
        << (c.xdg ? *c.xdg : "-") << " " << (c.desktop ? *c.desktop : "-") << " " << (c.home ? *c.home : "-");
  }
}

TEST(DownloadDestination, FreePathNumbersTakenNamesInsteadOfOverwriting) {
  std::set<std::string> existing;
  // Captures the set by reference, so each assignment to `existing` below changes what the next
  // call finds.
  auto taken = [&](const std::filesystem::path& p) { return existing.count(p.string()) > 0; };

  EXPECT_EQ(free_download_path("/dl", "export.csv", taken)->string(), "/dl/export.csv");
  existing = {"/dl/export.csv"};
  EXPECT_EQ(free_download_path("/dl", "export.csv", taken)->string(), "/dl/export (1).csv");
  // Numbers are tried in rising order from 1, so the first gap is used; here that is 3.
  existing = {"/dl/export.csv", "/dl/export (1).csv", "/dl/export (2).csv"};
  EXPECT_EQ(free_download_path("/dl", "export.csv", taken)->string(), "/dl/export (3).csv");
  // Without a dot the number goes at the end, and with several dots it goes before the last one.
  existing = {"/dl/README"};
  EXPECT_EQ(free_download_path("/dl", "README", taken)->string(), "/dl/README (1)");
  existing = {"/dl/a.b.csv"};
  EXPECT_EQ(free_download_path("/dl", "a.b.csv", taken)->string(), "/dl/a.b (1).csv");
}

TEST(DownloadDestination, FreePathGivesUpRatherThanOverwriteWhenEveryNameIsTaken) {
  auto all_taken = [](const std::filesystem::path&) { return true; };
  // All five attempts, the plain name and (1) to (4), are refused, and the result is empty instead
  // of the last candidate.
  EXPECT_FALSE(free_download_path("/dl", "export.csv", all_taken, 5).has_value());
}

TEST(DownloadDestination, PageMadeDownloadsAreOnlyTheObjectsThePageCreated) {
  // The origin carries no slash at its end: the function itself demands one after it, which is
  // what separates "localhost/6f1c" from "localhost.evil/6f1c".
  constexpr std::string_view origin = "kestrelvane://localhost";
  struct Case {
    std::string_view uri;
    bool allowed;
  };
  // An address on the page's own origin is still refused without "blob:" in front, and so is a
  // blob address with nothing after the origin.
  const Case cases[] = {
      {"blob:kestrelvane://localhost/6f1c2a9e-1d3b-4a55-9d3e-0f0b0e0c0a01", true},
      {"data:text/csv;base64,YSxiCg==", true},
      {"blob:kestrelvane://localhost.evil/6f1c", false},
      {"blob:kestrelvane://localhost", false},
      {"blob:https://example.org/6f1c", false},
      {"blob:null/6f1c", false},
      {"kestrelvane://localhost/index.html", false},
      {"https://192.168.100.155/api/v1/exports/x/download", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_page_made_download(c.uri, origin), c.allowed) << c.uri;
}

}  // namespace
}  // namespace kestrelvane::platform
