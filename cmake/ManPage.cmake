# cmake -DSOURCE=docs/NAME.md -DPAGE=OUT/NAME.1 -DLOWDOWN=PATH -DVERSION=V -P ManPage.cmake
#
# Makes a program's manual page from its Markdown page in docs/, the one
# source of both.  The Markdown page opens with the line
#     # NAME(1) - what the program does
# which becomes the page's title line and its NAME section (what man -k and
# whatis read); every "##" section below it becomes a section of the manual
# page, converted by lowdown.
cmake_minimum_required(VERSION 3.25)
file(READ "${SOURCE}" text)
string(FIND "${text}" "\n" first_end)
string(SUBSTRING "${text}" 0 ${first_end} title)
if(NOT title MATCHES "^# ([a-z]+)\\(1\\) - (.+)$")
  message(FATAL_ERROR "${SOURCE}: the first line must read \"# NAME(1) - what it does\"")
endif()
set(name "${CMAKE_MATCH_1}")
set(what "${CMAKE_MATCH_2}")
string(TOUPPER "${name}" upper)

# The page without its title line, its "##" sections one level up.
math(EXPR body_start "${first_end} + 1")
string(SUBSTRING "${text}" ${body_start} -1 body)
set(body_file "${PAGE}.body.md")
file(WRITE "${body_file}" "${body}")
execute_process(
  COMMAND "${LOWDOWN}" -tman --out-no-smarty -M shiftheadinglevelby=-1 "${body_file}"
  OUTPUT_VARIABLE sections
  RESULT_VARIABLE status)
file(REMOVE "${body_file}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${SOURCE}: lowdown failed (${status})")
endif()

# Section headings in capitals, as manual pages have them (a heading with
# an escape in it stays as it is: capitals would change the escape).
set(rest "${sections}")
set(sections "")
while(TRUE)
  string(FIND "${rest}" ".SH\n" at)
  if(at EQUAL -1)
    break()
  endif()
  math(EXPR heading_at "${at} + 4")
  string(SUBSTRING "${rest}" 0 ${heading_at} before)
  string(SUBSTRING "${rest}" ${heading_at} -1 rest)
  string(FIND "${rest}" "\n" heading_end)
  string(SUBSTRING "${rest}" 0 ${heading_end} heading)
  string(SUBSTRING "${rest}" ${heading_end} -1 rest)
  string(FIND "${heading}" "\\" escape)
  if(escape EQUAL -1)
    string(TOUPPER "${heading}" heading)
  endif()
  string(APPEND sections "${before}${heading}")
endwhile()
string(APPEND sections "${rest}")

# Two-column tables: the second column takes the width the first leaves
# (lowdown gives both the same width, which squeezes the explanations).
string(REPLACE "tab(|) expand allbox;\nlb lb\nl l.\n" "tab(|) allbox;\nlb lbx\nl lx.\n"
       sections "${sections}")

# The dash in the NAME line is the roff minus sign, as whatis expects.
string(REPLACE "\\" "\\\\" what "${what}")
string(REPLACE "-" "\\-" what "${what}")
# The first line asks man to run the tables through tbl.  Lines are set
# ragged right: names and messages in narrow table columns cannot be spread
# to the column's width on a narrow terminal, and troff would say so.
file(WRITE "${PAGE}"
  "'\\\" t\n"
  ".\\\" ${name}(1): made from docs/${name}.md at build time; edit that page.\n"
  ".TH ${upper} 1 \"\" \"stower tools ${VERSION}\" \"User Commands\"\n"
  ".ad l\n"
  ".SH NAME\n"
  "${name} \\- ${what}\n"
  "${sections}")
