// MELDA's command loop, through the whole program run in-process.
#include "appliers/melda/melda.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appliers/tests/run_in_process.h"

namespace {

using applier_test::Case;

std::string long_line(size_t n, char c) { return std::string(n, c); }

TEST(Melda, AppliesScripts) {
  const std::string nul_line("a\0b\n", 4);
  const std::string l600 = long_line(600, 'x') + "\n";
  const std::vector<Case> cases = {
      {"empty_script_copies_source", "", "a\nb\n", "a\nb\n"},
      {"empty_script_empty_source", "", "", ""},
      {"change_blocks",
       "./SKIP 1\n./DELETE 1\n./INSERT 1\nX\n./SKIP 3\n./INSERTEOF\nf\n", "a\nb\nc\nd\ne\n",
       "a\nX\nc\nd\ne\nf\n"},
      {"trailing_lines_carry_no_command", "./DELETE 1\n", "a\nb\nc\n", "b\nc\n"},
      {"inserteof_without_text_ends_result", "./SKIP 1\n./INSERTEOF\n", "a\nb\nc\n", "a\n"},
      {"inserteof_on_empty_source", "./INSERTEOF\nx\ny\n", "", "x\ny\n"},
      {"inserteof_takes_commands_as_text", "./INSERTEOF\n./SKIP 1\nx\n", "a\n", "./SKIP 1\nx\n"},
      {"inserteof_last_line_without_end", "./INSERTEOF", "a\n", ""},
      {"skip_past_end_goes_on", "./SKIP 5\n./INSERT 1\nz\n", "a\nb\n", "a\nb\nz\n"},
      {"delete_past_end_goes_on", "./DELETE 9\n./INSERT 1\nz\n", "a\n", "z\n"},
      {"insert_past_end_of_script", "./INSERT 5\nx\n", "a\n", "x\na\n"},
      {"dot_slash_text_inside_insert", "./INSERT 2\n./SKIP 1\n./DELETE 1\n./SKIP 1\n", "a\nb\n",
       "./SKIP 1\n./DELETE 1\na\nb\n"},
      {"garbage_lines_ignored", "hello\n./SKIP 1\nworld\n\n./DELETE 1\n", "a\nb\nc\n", "a\nc\n"},
      {"unknown_commands_ignored", "./SKIP\n./INSERT\nx\n./insert 1\ny\n./SKIPPY 1\n", "a\n", "a\n"},
      {"zero_and_negative_counts", "./SKIP -3\n./DELETE 0\n./INSERT -2\nq\n./DELETE 1\n", "a\nb\n",
       "b\n"},
      {"huge_counts", "./SKIP 99999999999999999999\n./INSERT 2147483647\nz\n", "a\nb\n",
       "a\nb\nz\n"},
      {"huge_delete", "./DELETE 2147483648\n", "a\nb\n", ""},
      {"most_negative_count", "./SKIP -2147483648\n./DELETE -99999999999\n", "a\n", "a\n"},
      {"script_not_fitting_source", "./SKIP 1\n./DELETE 5\n./SKIP 2\n./INSERT 1\nz\n", "a\nb\n",
       "a\nz\n"},
      // Text mode: CR LF arrives as LF, a lone CR stays, Ctrl+Z ends a file.
      {"crlf_source_and_script", "./SKIP 1\r\n./DELETE 1\r\n./INSERT 1\r\nx\r\n",
       "a\r\nb\r\nc\r\n", "a\nx\nc\n"},
      {"lone_cr_kept", "./SKIP 1\n", "a\rb\nc\r", "a\rb\nc\r"},
      {"ctrl_z_ends_source_for_skip", "./SKIP 5\n./INSERT 1\nz\n", "a\nb\x1A" "c\n", "a\nbz\n"},
      {"ctrl_z_ends_source_for_final_copy", "./DELETE 1\n", "a\nb\nc\x1A" "d\n", "b\nc"},
      {"ctrl_z_ends_script", "./INSERT 2\nx\x1A" "y\n./DELETE 1\n", "a\n", "xa\n"},
      // A last line without a line end is written without one.
      {"source_last_line_without_end", "./SKIP 1\n./INSERT 1\nx\n", "a\nb", "a\nx\nb"},
      {"script_last_line_without_end", "./INSERT 1\nx", "a\n", "xa\n"},
      // A NUL inside a line cuts neither the line nor its line end.
      {"nul_in_source_line", "./SKIP 1\n./DELETE 1\n", nul_line + "c\nd\n", nul_line + "d\n"},
      {"nul_in_text_line", "./INSERT 1\n" + nul_line, "", nul_line},
      // Lines are 511-byte pieces: a longer line counts as two.
      {"long_source_line_in_pieces", "./SKIP 1\n./DELETE 1\n", l600 + "y\n",
       long_line(511, 'x') + "y\n"},
      // A line of 100,000 characters is 196 pieces: 195 of 511 and one of 355.
      {"line_of_100000_in_pieces", "./SKIP 2\n./DELETE 193\n./DELETE 1\n./INSERT 1\nz\n",
       long_line(100000, 'x') + "\nend\n", long_line(1022, 'x') + "z\nend\n"},
      // The second piece of the text line is then read as a line passed over.
      {"long_text_line_in_pieces", "./INSERT 1\n" + l600 + "./DELETE 1\n", "a\n",
       long_line(511, 'x')},
  };
  for (const auto& c : cases) {
    const auto r = applier_test::apply(melda::run, c.script, c.source);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.dest, c.dest) << c.name;
  }
}

}  // namespace
