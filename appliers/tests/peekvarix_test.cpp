// PEEKVARIX's listing, through the whole program run in-process.
#include "appliers/peekvarix/peekvarix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appliers/tests/run_in_process.h"

namespace {

using applier_test::Case;

// Every listing opens with this legend, even for an empty script, so the case table leaves it out
// and the check below puts it in front of each expected text.
const std::string legend = "< = Version on disk; > = Version checked in\n";
// The header written before an INSERT or INSERTEOF that comes right after a DELETE; after anything
// else the header is an empty line instead.
const std::string sep = std::string(40, '-') + "\n";

TEST(Peekvarix, ListsRemovedAndAddedLines) {
  // Built with an explicit length of 4 so the NUL byte stays in the string; a plain literal would
  // end at the NUL.
  const std::string nul_line("a\0b\n", 4);
  // Each expected text is the listing after the legend; for example "./DELETE 2", "./INSERT 1",
  // "x" over "a b c" gives an empty line, "< a", "< b", the hyphens, then "> x", and "c" is never
  // listed.
  const std::vector<Case> cases = {
      {"empty_script_legend_only", "", "a\nb\n", ""},
      {"replacement_is_one_group", "./DELETE 2\n./INSERT 1\nx\n", "a\nb\nc\n",
       "\n< a\n< b\n" + sep + "> x\n"},
      {"insert_after_skip_gets_empty_line", "./SKIP 1\n./INSERT 1\nx\n", "a\nb\n", "\n> x\n"},
      {"pure_removal", "./SKIP 1\n./DELETE 1\n", "a\nb\nc\n", "\n< b\n"},
      {"insert_first_of_all", "./INSERT 1\nx\n", "a\n", "\n> x\n"},
      {"insert_after_insert", "./INSERT 1\nx\n./INSERT 1\ny\n", "a\n", "\n> x\n\n> y\n"},
      {"delete_then_inserteof_without_text", "./SKIP 1\n./DELETE 2\n./INSERTEOF\n", "a\nb\nc\n",
       "\n< b\n< c\n" + sep},
      {"inserteof_after_skip", "./SKIP 1\n./INSERTEOF\nx\n./DELETE 1\n", "a\nb\n",
       "\n> x\n> ./DELETE 1\n"},
      {"source_after_last_command_not_listed", "./SKIP 1\n./DELETE 1\n", "a\nb\nc\nd\n", "\n< b\n"},
      {"dot_slash_text_inside_insert", "./INSERT 2\n./SKIP 1\n./DELETE 1\n", "a\n",
       "\n> ./SKIP 1\n> ./DELETE 1\n"},
      // The previous command: a text line forgets it, an unknown command keeps it,
      // a SKIP of nothing still counts as a SKIP.
      {"text_line_between_delete_and_insert", "./DELETE 1\nnoise\n./INSERT 1\nx\n", "a\n",
       "\n< a\n\n> x\n"},
      {"unknown_command_between_delete_and_insert", "./DELETE 1\n./FROB 2\n./INSERT 1\nx\n", "a\n",
       "\n< a\n" + sep + "> x\n"},
      {"empty_skip_between_delete_and_insert", "./DELETE 1\n./SKIP 0\n./INSERT 1\nx\n", "a\n",
       "\n< a\n\n> x\n"},
      {"zero_counts_write_headers_only", "./DELETE 0\n./INSERT -4\nq\n./INSERTEOF\n", "a\n",
       "\n" + sep + "\n"},
      {"huge_counts", "./SKIP 1\n./DELETE 99999999999\n./INSERT 2147483647\nx\n", "a\nb\nc\n",
       "\n< b\n< c\n" + sep + "> x\n"},
      {"script_not_fitting_source", "./SKIP 5\n./DELETE 2\n./INSERT 1\nx\n", "a\n",
       "\n" + sep + "> x\n"},
      // A removed line without a line end runs on into what follows.
      {"removed_last_line_without_end", "./SKIP 1\n./DELETE 1\n./INSERT 1\nx\n", "a\nb",
       "\n< b" + sep + "> x\n"},
      {"ctrl_z_ends_source", "./DELETE 3\n", "a\nb\x1A" "c\n", "\n< a\n< b"},
      {"crlf_read_as_lf", "./DELETE 1\r\n./INSERT 1\r\nx\r\n", "a\r\n", "\n< a\n" + sep + "> x\n"},
      {"nul_in_removed_line", "./DELETE 1\n", nul_line, "\n< " + nul_line},
      {"long_removed_line_in_pieces", "./DELETE 1\n", std::string(520, 'y') + "\n",
       "\n< " + std::string(511, 'y')},
  };
  for (const auto& c : cases) {
    // Each case gets fresh script and source files, a whole run of the program, and the
    // destination read back.
    const auto r = applier_test::apply(peekvarix::run, c.script, c.source);
    // No case is a failure: huge, zero or negative counts, unknown commands and a script that does
    // not fit its source still end with status 0.
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.dest, legend + c.dest) << c.name;
  }
}

}  // namespace
