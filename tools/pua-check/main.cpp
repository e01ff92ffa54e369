// pua-check: the quest checker for authors. Reads each quest as the players
// do, compiles its blocks, and reports likely mistakes one a line, GCC style,
// or as JSON for editors and CI. Its interface is scripted: the options, the
// formats and the exit statuses are fixed.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "check/quest_check.h"
#include "tools/locale/locale_texts.h"
#include "engine/quest/quest.h"

namespace {

using pua::Tr;

enum ExitStatus : int {
  kExitClean = 0,
  kExitWarnings = 1,
  kExitErrors = 2,
};

constexpr char kDescription[] = PUA_TEXT(
    "pua-check: reports likely mistakes in .pua quests (links to locations that do not exist,\n"
    "blocks that do not compile, variables that are never set, ...) without playing them.");

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", s);
  return text;
}

std::string Footer() {
  std::string checks;
  for (const pua::CheckInfo& c : pua::kChecks) {
    std::string name = c.name;
    checks +=
        "  " + name + std::string(name.size() < 17 ? 17 - name.size() : 1, ' ') + c.what + "\n";
  }
  return R"(
Each QUEST is read as the players read it (see --encoding) and every block is
compiled as the player compiles it; nothing is run. Findings are written to
standard output, one a line, in UTF-8:
  FILE:LINE:COLUMN: error|warning|note: MESSAGE [CHECK]
LINE and COLUMN count from 1 in the quest file, columns in characters, as
editors count them. A finding about the file as a whole has no LINE:COLUMN.
A file that cannot be read is reported as FILE: error: ... [read].

Checks:
)" + checks +
         R"(
A location that no literal link or proc names is a warning when every target
in the quest is literal, and a note when some target is computed while the
quest runs (proc(name .. i), say), since that may reach it. Likewise a global
that no block sets is a note when the quest also sets globals by computed
names.

What is written stays bounded, however hostile the quest: of one check on one
line the first )" +
         std::to_string(pua::kMaxFindingsPerLine) +
         R"( findings, then one that counts the rest ("N more CHECK
findings on this line are left out"); of all, the first )" +
         std::to_string(pua::kMaxFindings) + R"( in file order,
and before them one that counts the rest [too-many], as grave as the gravest
of them. A message is cut to )" +
         std::to_string(pua::kMaxMessageBytes) + R"( bytes, a name it quotes to )" +
         std::to_string(pua::kMaxNameShown) + R"( characters.
A block whose compile takes more processor time than )" +
         Seconds(pua::CheckOptions().compile_seconds) + R"( and )" +
         Seconds(pua::CheckOptions().compile_seconds_per_mib) + R"( for
each MiB of it (a chain of thousands of 'or' or 'elseif' takes Lua time
quadratic in its length) is given up and left unchecked [slow-compile].

A line of the quest holding "pua-check: ignore NAME[,NAME...]", in a Lua
comment for instance, silences those checks on that line:
  btnl("болото", "Свернуть к болоту")  -- pua-check: ignore missing-target

--format json writes one array of objects {"file", "line", "column",
"severity", "check", "message"} instead (line and column 0 when absent).

--player-folder DIR is where pictures with relative sources are looked for
besides the quest's own folder; by default the folder of pua-check itself,
where pua-player and pua-play are installed beside it.

Exit status:
  0  no errors and no warnings (notes may have been written)
  1  warnings, and no errors
  2  errors, or a quest could not be read
  a usage error exits as CLI11 does, with a status above 100

Examples:
  pua-check examples/lodge.pua
  pua-check --format json -W unset-global quests/*.pua
)";
}

// A usage error as GNU tools write one: the program's name first, then where
// to read more.
std::string UsageMessage(const CLI::App*, const CLI::Error& e) {
  return std::string("pua-check: ") + e.what() + Tr("\nTry 'pua-check --help' for more information.\n");
}

int Run(int argc, char** argv) {
  CLI::App app{Tr(kDescription), "pua-check"};
  app.footer(Footer());
  app.set_version_flag("--version", "pua-check " PUA_VERSION "\nLicense MIT: see the file LICENSE.",
                       Tr("Print the version and exit"));
  app.failure_message(UsageMessage);
  app.get_formatter()->column_width(26);

  std::vector<std::string> quests;
  std::string format = "text";
  std::vector<std::string> silenced;
  std::string encoding = "auto";
  pua::CheckOptions options;
  options.player_folder = pua::ApplicationFolder();

  std::vector<std::string> names;
  for (const pua::CheckInfo& c : pua::kChecks) names.push_back(c.name);
  app.add_option("--format", format, Tr("Write findings as text (the default) or json"))
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"text", "json"}));
  app.add_option("-W,--no-warn", silenced, Tr("Silence the check NAME (repeat, or NAME,NAME)"))
      ->type_name("NAME")
      ->delimiter(',')
      ->check(CLI::IsMember(names));
  app.add_option("--encoding", encoding, Tr("Read quests as cp1251, utf-8 or auto (the default)"))
      ->type_name("NAME")
      ->check(CLI::IsMember({"auto", "cp1251", "utf-8"}));
  app.add_option("--player-folder", options.player_folder,
                 Tr("Look for pictures in DIR too (default: pua-check's folder)"))
      ->type_name("DIR");
  app.add_option("QUEST", quests, Tr("Quest files (.pua, Windows-1251 or UTF-8)"))->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  options.encoding = encoding == "cp1251"  ? pua::QuestEncoding::kCp1251
                     : encoding == "utf-8" ? pua::QuestEncoding::kUtf8
                                           : pua::QuestEncoding::kAuto;
  // Silenced checks are not made at all, so that they take none of the
  // checker's bounds.
  options.silenced.insert(silenced.begin(), silenced.end());

  bool errors = false, warnings = false;
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  auto report = [&](const std::string& file, const pua::Finding& f) {
    errors |= f.severity == pua::Severity::kError;
    warnings |= f.severity == pua::Severity::kWarning;
    if (format == "json") {
      all.push_back({{"file", file},
                     {"line", f.line},
                     {"column", f.column},
                     {"severity", pua::SeverityName(f.severity)},
                     {"check", f.check},
                     {"message", f.message}});
      return;
    }
    std::cout << file;
    if (f.line > 0) std::cout << ':' << f.line << ':' << f.column;
    std::cout << ": " << pua::SeverityName(f.severity) << ": " << f.message << " [" << f.check
              << "]\n";
  };
  for (const std::string& quest : quests) {
    try {
      for (const pua::Finding& f : pua::CheckQuestFile(quest, options)) report(quest, f);
    } catch (const pua::QuestFileError& e) {
      report(quest, {0, 0, pua::Severity::kError, "read", e.what()});
    }
  }
  if (format == "json") {
    std::cout << all.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  }
  std::cout << std::flush;
  return errors ? kExitErrors : warnings ? kExitWarnings : kExitClean;
}

}  // namespace

int main(int argc, char** argv) {
  pua::UseLocaleTexts("pua-check");
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "pua-check: " << e.what() << '\n';
    return kExitErrors;
  }
}
