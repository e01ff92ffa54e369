// pua-play: the terminal player. Plays a quest on the headless page from
// steps on the command line, from lines on standard input, or interactively
// on a terminal, then dumps the page. Its interface is scripted by quest
// authors: the options, the dump formats and the exit statuses are fixed.
#include <langinfo.h>
#include <sched.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <ctime>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <editline/readline.h>
#include <CLI/CLI.hpp>

#include "engine/session/autosave_slots.h"
#include "engine/source/quest_text.h"
#include "tools/explorer/explorer.h"
#include "tools/explorer/memory_policy.h"
#include "tools/locale/locale_texts.h"
#include "tools/pua-play/play_session.h"
#include "tools/pua-play/terminal_text.h"

namespace {

using pua::PlaySession;
using pua::StepOutcome;
using pua::Tr;

enum ExitStatus : int {
  kExitDone = 0,
  kExitOpenFailed = 1,
  kExitUsage = 2,
  kExitNoSuchLink = 3,
  kExitTimedOut = 4,
  kExitQuestErrors = 5,
};

constexpr char kDescription[] = PUA_TEXT(
    "pua-play: plays a .pua quest on an in-memory page, from the command line, from standard\n"
    "input or interactively, and dumps the page.");

constexpr char kFooter[] = R"(
QUEST is opened as the desktop player's File, Open does: the current directory
moves to the quest's folder, and the opening block runs.

Steps run in command-line order, after that:
  --choose TARGET  follows the first live link on the page (in page order)
                   whose target is TARGET, the location name as the link was
                   written with it; TARGET is UTF-8 and is compared in
                   Windows-1251. The page raises its navigation and the engine
                   handles it, exactly as for a click. A TARGET that begins
                   with "-" is written --choose=-TARGET.
  --open PATH      opens another quest on the same page and state, as File,
                   Open does. A relative PATH is taken from the directory
                   pua-play was started in. When it cannot be opened, the
                   error is written to standard error as the player's error
                   box shows it, play goes on with the previous quest, and the
                   exit status is 1.

Without steps, choices come from standard input, one per line: a line of
digits follows the Nth live link (counted from 1, in page order), any other
line is a target; empty lines are skipped. When standard input is a terminal,
play is interactive instead: the page is shown as text with its live links
numbered (a link on a line of its own shows in the list only), wrapped at
the terminal's width, and each line typed is a number or a target; an empty
line or the end of input ends the play, once the reader agrees when moves were
made since the last save. Interactive play dumps the page at its end only
when --dump is given, and a choice that names no live link is reported with
the links' numbers and captions (not their targets) and asked again.

Interactive play keeps an autosave, as the desktop player does, in
~/.local/share/pua/pua-play/ (under $XDG_DATA_HOME when set): each move is on
disk before the next choice is read. Started on a quest whose last game is
there, it offers to continue it. --no-autosave keeps none and offers none;
with --save FILE the play is kept in FILE instead.

Otherwise play stops at the first choice that names no live link: the choice
and the live links are written to standard error, nothing is dumped, and the
exit status is 3.

--dump FORMAT (after the last step; UTF-8 on standard output):
  text  what a reader sees: markup removed, <br> and block elements break
        lines, runs of white space collapsed, entities decoded (the default)
  html  the page's markup as the page holds it
  json  one object {"text", "html", "links": [{"target", "caption"}],
        "images": [...], "current_loc", "previous_loc", "common_loc"}: the
        live links in page order, each with the target the page reports to
        the engine ("about:blank" joined to the target as written, or the
        target alone when it has a scheme, as "http:" has) and its
        caption's visible text; the sources of all images in page order, as
        the page holds them; and the three location globals as text

--encoding NAME says how QUEST and --open files are read. With auto (the
default), a file that starts with the UTF-8 byte-order mark, or that is
well-formed UTF-8 holding non-ASCII text mostly of characters Windows-1251
has, is read as UTF-8; any other as Windows-1251. cp1251 and utf-8 force one
reading. A UTF-8 quest is converted to Windows-1251 as it is read, so its code
sees the same bytes as in a Windows-1251 file: characters Windows-1251 lacks
become "?" (pua-check reports each).

--timeout SECONDS stops any block that runs longer than SECONDS (a fraction
is allowed), as the desktop player does when its reader answers "Остановить"
(stop) to a script that does not end: the stop is an error inside the block,
which the engine treats like any other error of quest code, and play goes on.
Without it, a block that never ends never ends.

Control characters of the quest's text (all but tab and newline, DEL and the
C1 controls) are written as U+FFFD, as the page's text has them, and as \u
escapes in --dump json, so that no quest drives the terminal.

--errors reports errors of quest code (syntax and run-time) on standard error,
as
  QUEST:LINE: in location "NAME": MESSAGE
followed, for an error in a block that others called (by proc, or through a
function one of them defined), by one line for each block below it:
  QUEST:LINE: called from location "NAME"
Every LINE counts the quest file's lines from 1, as an editor does, also those
in Lua's MESSAGE ("at line 12", "hall:14:"). It also reports, with the quest
behaving as it does, each move and each proc from a block to a location the
quest does not have:
  QUEST:LINE: warning: no location "NAME"
where LINE is that of the btn call that wrote the link, or of the proc call
(left out when not known, as for a link written as markup). Without --errors
all of this stays silent, as in the desktop player. Other errors of the engine
are written to standard error as the player's error box shows them, and play
goes on.

--fail-on-error (which implies --errors) makes an error of quest code fail
the play: once the play has run to its end, the exit status is 5 when any was
reported. So a walkthrough in an author's CI catches code errors.

Saves and transcripts:
  --save FILE      keeps the session's journal in FILE as play goes: FILE is
                   written afresh at the start (replaced only once the new
                   one is whole), and each move is appended and synced to
                   disk before the next choice is read, so a play ended by
                   status 3 or 4, Ctrl+C, SIGTERM, SIGHUP or a kill leaves
                   the moves made so far. The file is JSON Lines: see
                   docs/formats.md.
  --load FILE      replays the save FILE before the other steps. QUEST may
                   then be left out; when given, the save's first quest is
                   replayed on it (a save moved with its quest). A save that
                   cannot be loaded (not a save, a later format, damaged, its
                   quest missing or changed) is exit status 1 with its
                   message. A replay that goes otherwise than recorded stops
                   there, says so, and play goes on from where it got.
                   With --errors, errors of quest code met in the replay
                   are reported as they are met.
  --load-changed   replays a save even on a quest file that has changed since,
                   up to the first move that goes otherwise.
  --load-outside   replays a save that opens quests outside the folder of its
                   first quest. Without it such a save is refused, naming
                   them: their code could read the files of each other's
                   folders. A file there that is not the recorded one is
                   never opened ("not a quest of this save").
  --transcript FILE writes everything the session showed, every page in
                   order, as HTML (as UTF-8 text when FILE ends in .txt).

Exploring:
  --explore N      plays N random walks through QUEST unattended, in place of
                   a play, and writes what they found on standard output.
                   Each walk opens the quest in a fresh state of its own,
                   then at each move follows one of the page's live links,
                   chosen uniformly, until the page has no live links or the
                   walk has made M moves (--max-moves M, default 100). Steps,
                   --dump, --errors, --timeout, saves and transcripts do not
                   go with it; --fail-on-error may, and changes nothing.
  --seed S         with the walk's number, decides the walk's choices and all
                   that rnd draws in it (default 1): the same S and N give
                   the same report, whatever J.
  --jobs J         walks played at a time, each on a thread of its own
                   (default: every processor pua-play may run on).
  --block-budget N stops a block that runs for more than about N million Lua
                   instructions (default 100, a fraction of a second), as
                   --timeout stops one but at the same point in every run:
                   an error of quest code. The bytes that library calls make
                   count too (string.rep, table.concat and the like), 64 KiB
                   as much as 10,000 instructions.
  The report lists:
  - the locations reached (the first label of each name, and the opening
    block when the first line is no label), each with its file line, the
    moves that went to it and the times its block ran (by a move, proc or
    the common block), and those never reached;
  - dead ends: the locations after a move to which the page had no live
    links, with the walks that ended there;
  - links that led nowhere: targets that name no location, with the moves
    made to them and the locations whose pages offered them;
  - every different error of quest code, as --errors writes it, with the
    times and walks it was met in, and the walk that met it in the fewest
    moves (the lowest numbered among equals) with that walk's save up to
    that move: its lines, each beginning with "{", up to the next empty
    line. Written to a file, they make --load replay the walk exactly, its
    rnd draws and stops included, and --errors report the error again (give
    --load the --encoding the walks had). Only the first 100 errors carry a
    save, and one of at most 1 MiB. Of errors and of targets that led
    nowhere the first 1000 different ones are listed and the rest counted;
    a message or target is cut to 1 KiB, a location's name to 256 bytes,
    and an error lists its innermost 32 callers.
  The walks' quests hold at most half the machine's memory together (at
  least 2 GiB), and one walk's more: past it a walk waits for others, and
  finds what it would alone.
  How long the walks took, how many moves a second, and the most their
  quests held at once, goes to standard error.

Interactive play has line editing and history, and commands: /back,
/forward, /restart, /save [FILE], /load [FILE], /help and /quit. /save
without FILE makes a new save in saves/ beside the autosave, named by the
game's title and the time; /load without FILE lists the autosaves and those
saves (each with the game's title, time, moves and the page's last words)
and asks which. "~/" in FILE is the home folder. /back shows what changed,
not the page again. /load asks before it opens quests outside the save's
first quest's folder. A target that
begins with "/" is typed with one more: //target.

Relative image sources are pointed at the application folder, the folder of
the pua-play executable, as the desktop player points them at its own.

Exit status:
  0  the play ran to its end
  1  QUEST or an --open step could not be opened; standard error holds the
     "Cannot open file" text with the file's full path; or the --load save
     could not be loaded
  2  usage error
  3  a chosen target or number is not a live link
  4  a block was stopped by --timeout (this wins over 1 and 5)
  5  with --fail-on-error: the play ran to its end, and an error of quest code
     was reported (1 wins over it); with --explore: a walk met an error of
     quest code

Examples:
  pua-play --choose тропа --choose сторожка --dump json examples/lodge.pua
  pua-play --dump text examples/lodge.pua < examples/walkthrough.txt
  pua-play --explore 1000 --seed 1 examples/lodge.pua
)";

struct Step {
  enum Kind { kChoose, kOpen } kind;
  std::string value;  // the target, or the path as given
};

// `path` made absolute against `base`, the directory pua-play started in, so
// that later steps do not depend on the quest folders entered meanwhile.
std::string FromStartDirectory(const std::string& path, const std::string& base) {
  if (path.empty() || path.front() == '/' || base.empty()) return path;
  return base + (base.back() == '/' ? "" : "/") + path;
}

std::string StartDirectory() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

// A line of digits as a link number; numbers too large for size_t saturate
// (no page has that many links).
bool ParseLinkNumber(std::string_view line, size_t& number) {
  if (line.empty()) return false;
  for (char c : line) {
    if (c < '0' || c > '9') return false;
  }
  auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), number);
  if (ec == std::errc::result_out_of_range) number = std::numeric_limits<size_t>::max();
  return true;
}

void StripCarriageReturn(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

StepOutcome ChooseLine(PlaySession& session, const std::string& line) {
  size_t number = 0;
  if (ParseLinkNumber(line, number)) return session.ChooseNumber(number);
  return session.Choose(line);
}

int PlayFromStdin(PlaySession& session) {
  std::string line;
  while (std::getline(std::cin, line)) {
    StripCarriageReturn(line);
    if (line.empty()) continue;
    if (ChooseLine(session, line) == StepOutcome::kNoSuchLink) return kExitNoSuchLink;
  }
  return kExitDone;
}

// What interactive play keeps between lines: the text shown so far, where
// saves go, and how much of the game is saved.
struct Reader {
  PlaySession& session;
  PlaySession::LoadOptions load_options;
  std::string folder;  // pua-play's data folder: the autosaves, and saves/ in it
  std::string shown;   // the page's text as far as shown
  size_t saved = 0;    // events of the session at its last save, load or open
  bool autosaving = false;
  int slot = 0;  // of the autosave it writes, 0 for none
};

// `text` as the reader sees it: the lines that only repeat a live link's
// caption left to the numbered list, the rest wrapped at the terminal's
// width.
std::string ForReader(PlaySession& session, std::string_view text) {
  std::vector<std::string> captions;
  for (const pua::HeadlessPage::Link& link : session.LiveLinks())
    if (!link.caption.empty()) captions.push_back(link.caption);
  return pua::WrapToWidth(pua::WithoutCaptionLines(text, captions), pua::TerminalWidth());
}

// Shows what is new on the page since `shown`: when the page grew, the text
// from the start of the last line already shown; a fresh page in full.
void ShowPage(PlaySession& session, std::string& shown, std::ostream& out) {
  std::string text = session.Text();
  std::string piece;
  if (!shown.empty() && text.starts_with(shown)) {
    // The last line shown was whole when the new text breaks right after it.
    size_t line_start = shown.size() + 1;
    if (text.size() <= shown.size() || text[shown.size()] != '\n') {
      line_start = shown.rfind('\n');
      line_start = line_start == std::string::npos ? 0 : line_start + 1;
    }
    if (text.size() > shown.size()) piece = text.substr(std::min(line_start, text.size()));
  } else {
    if (!shown.empty()) out << "\n----------------------------------------\n";
    piece = text;
  }
  out << ForReader(session, piece);
  if (!text.empty() && text.back() != '\n' && text != shown) out << '\n';
  shown = std::move(text);
}

// After the page changed other than by growing (back, a load): what differs
// from what was shown, from the first line that does; when the page is a
// beginning of what was shown, its last line.
void ShowChange(PlaySession& session, std::string& shown, std::ostream& out) {
  std::string text = session.Text();
  size_t same = 0;  // whole lines the two begin with
  for (size_t i = 0; i < text.size() && i < shown.size() && text[i] == shown[i]; ++i)
    if (text[i] == '\n') same = i + 1;
  const std::string rest = ForReader(session, std::string_view(text).substr(same));
  if (rest.find_first_not_of("\n ") == std::string::npos) {
    // Nothing new to read (the links are listed): the last line that holds
    // anything, to say where the story stands.
    std::string seen = ForReader(session, text);
    const size_t end = seen.find_last_not_of("\n ");
    seen.resize(end == std::string::npos ? 0 : end + 1);
    const size_t last = seen.rfind('\n');
    out << "\n...\n" << seen.substr(last == std::string::npos ? 0 : last + 1) << '\n';
  } else {
    out << "\n----------------------------------------\n" << (same > 0 ? "...\n" : "") << rest;
    if (rest.back() != '\n') out << '\n';
  }
  shown = std::move(text);
}

void ShowLinks(PlaySession& session, std::ostream& out) {
  std::vector<pua::HeadlessPage::Link> links = session.LiveLinks();
  out << '\n';
  if (links.empty()) out << Tr("  (no live links; an empty line ends the play)\n");
  for (size_t i = 0; i < links.size(); ++i) {
    out << "  [" << i + 1 << "] "
        << (links[i].caption.empty() ? Tr("(no caption)") : links[i].caption) << '\n';
  }
}

constexpr char kCommandHelp[] = PUA_TEXT(
    "  /back          take back the last move\n"
    "  /forward       make the move taken back again\n"
    "  /restart       back to right after the quest was opened\n"
    "  /save [FILE]   save the game to FILE, or to a new save of its own\n"
    "  /load [FILE]   load the save FILE, or choose one of the saves\n"
    "  /help          this list\n"
    "  /quit          end the play\n"
    "  //TARGET       the target /TARGET\n");

// Reads a line with editing and history; false at the end of input.
bool ReadLine(std::string& line, const char* prompt = "> ") {
  char* typed = readline(prompt);
  if (typed == nullptr) return false;
  line = typed;
  std::free(typed);
  if (!line.empty()) add_history(line.c_str());
  return true;
}

// Asks a yes-or-no question; the end of input, or an empty line, is
// `default_yes`.
bool AskYes(const std::string& question, bool default_yes) {
  // The question wrapped as the page is; the prompt only the choice.
  std::cout << pua::WrapToWidth(question, pua::TerminalWidth()) << std::flush;
  char* typed = readline(default_yes ? Tr(" [Y/n] ") : Tr(" [y/N] "));
  if (typed == nullptr) {
    std::cout << '\n';
    return default_yes;
  }
  const std::string answer = typed;
  std::free(typed);
  if (answer.empty()) return default_yes;
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "д" || answer == "Д" ||
         answer == "да";
}

// "~" and "~/..." as the shell reads them.
std::string ExpandHome(const std::string& path) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return path;
  if (path == "~") return home;
  if (path.rfind("~/", 0) == 0) return std::string(home) + path.substr(1);
  return path;
}

std::string DataFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && *data == '/') return std::string(data) + "/pua/pua-play";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : ".") + "/.local/share/pua/pua-play";
}

std::string SavesFolder(const Reader& r) { return r.folder + "/saves"; }

// "12.03.2027 14:05" of a header's UTC time, in local time.
std::string LocalTime(const std::string& iso) {
  std::tm tm{};
  if (iso.empty() || !strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%S", &tm)) return iso;
  const std::time_t t = timegm(&tm);
  std::tm local{};
  localtime_r(&t, &local);
  char out[32];
  std::strftime(out, sizeof out, "%d.%m.%Y %H:%M", &local);
  return out;
}

// A save in a list, as the desktop's lists show it: never a location's
// name, nor a file name of the player's own.
std::string DescribeSave(const std::string& path, const std::string& name) {
  try {
    const pua::JournalHeader h = pua::ReadJournalHeader(path);
    std::string line = name + " — «" + pua::GameTitle(h) + "», " + LocalTime(h.time) +
                       Tr(", moves: ") + std::to_string(h.moves);
    if (!h.preview.empty()) line += "\n       " + h.preview;
    return line;
  } catch (const std::exception& e) {
    return name + " — " + Tr("cannot be read: ") + e.what();
  }
}

// The save of `name` in the saves folder: a file name made of it, another
// one's taken with a number.
std::string NewSlotPath(const Reader& r, std::string name) {
  for (char& c : name)
    if (c == '/' || static_cast<unsigned char>(c) < 32) c = '-';
  while (!name.empty() && name.front() == '.') name.erase(0, 1);
  if (name.size() > 120) name.resize(120);
  if (name.empty()) name = "save";
  std::error_code ec;
  std::filesystem::create_directories(SavesFolder(r), ec);
  std::string path = SavesFolder(r) + "/" + name + ".puasave";
  for (int n = 2; std::filesystem::exists(path, ec); ++n)
    path = SavesFolder(r) + "/" + name + " (" + std::to_string(n) + ").puasave";
  return path;
}

// The saves a reader may load: the autosaves no other player writes, then
// the saves folder's, newest first.
std::vector<std::string> SavesToLoad(const Reader& r) {
  std::vector<std::string> paths = pua::ContinuableAutosaves(r.folder, r.slot);
  std::vector<std::pair<std::filesystem::file_time_type, std::string>> named;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(SavesFolder(r), ec)) {
    if (entry.path().extension() == ".puasave")
      named.emplace_back(entry.last_write_time(ec), entry.path().string());
  }
  std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a > b; });
  for (const auto& n : named) paths.push_back(n.second);
  return paths;
}

std::string SaveNameOf(const Reader& r, const std::string& path) {
  if (pua::AutosaveSlotOf(r.folder, path) > 0) return Tr("autosave");
  return std::filesystem::path(path).stem().string();
}

// Lists the saves and reads which to load; empty when none is chosen.
std::string ChooseSave(const Reader& r) {
  const std::vector<std::string> saves = SavesToLoad(r);
  if (saves.empty()) {
    std::cout << Tr("no saves yet; /save makes one\n");
    return {};
  }
  for (size_t i = 0; i < saves.size(); ++i)
    std::cout << "  [" << i + 1 << "] " << DescribeSave(saves[i], SaveNameOf(r, saves[i])) << '\n';
  std::string line;
  if (!ReadLine(line, Tr("load which? (an empty line: none) "))) return {};
  size_t number = 0;
  if (!ParseLinkNumber(line, number) || number == 0 || number > saves.size()) return {};
  return saves[number - 1];
}

// Runs an interactive command; false when the play ends.
bool RunCommand(Reader& r, const std::string& line) {
  PlaySession& session = r.session;
  const size_t space = line.find(' ');
  const std::string name = line.substr(0, space);
  std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
  while (!arg.empty() && arg.front() == ' ') arg.erase(0, 1);
  arg = ExpandHome(arg);
  std::ostream& out = std::cout;
  if (name == "/quit") return false;
  if (name == "/help") {
    out << Tr(kCommandHelp);
  } else if (name == "/back" || name == "/forward" || name == "/restart") {
    bool moved = name == "/back"      ? session.Back()
                 : name == "/forward" ? session.Forward()
                                      : session.Restart();
    if (moved)
      ShowChange(session, r.shown, out);
    else
      out << (name == "/forward" ? Tr("nothing to make again\n") : Tr("nothing to take back\n"));
  } else if (name == "/save") {
    const pua::JournalHeader h = session.Header();
    std::string path = arg;
    if (path.empty()) {
      const std::time_t now = std::time(nullptr);
      std::tm local{};
      localtime_r(&now, &local);
      char stamp[32];
      std::strftime(stamp, sizeof stamp, "%d.%m.%Y %H.%M", &local);
      path = NewSlotPath(r, pua::GameTitle(h) + " — " + stamp);
    }
    std::string error;
    if (session.Save(path, error)) {
      out << Tr("saved to ") << path << '\n';
      r.saved = session.events();
    } else {
      std::cerr << "pua-play: " << error << '\n';
    }
  } else if (name == "/load") {
    const std::string path = arg.empty() ? ChooseSave(r) : arg;
    if (!path.empty() && session.Load(path, "", r.load_options)) {
      ShowChange(session, r.shown, out);
      r.saved = session.events();
    }
  } else {
    out << Tr("no command ") << name << Tr("; /help lists them\n");
  }
  return true;
}

// Asks on the terminal whether a save may open the quests `files`, which
// lie outside its first quest's folder.
bool AskToOpenOutside(const std::vector<std::string>& files) {
  std::cout << Tr(
      "The save opens quests outside the folder of its first quest; their code could "
      "then read the files of their folders:\n");
  for (const std::string& f : files) std::cout << "  " << f << '\n';
  return AskYes(Tr("Open them?"), false);
}

// An empty line or the end of input ends the play; with moves made since
// the last save, once the reader agrees.
bool MayEnd(const Reader& r) {
  if (r.session.events() <= r.saved) return true;
  return AskYes(r.autosaving ? Tr("End the game? Its moves since the last save are kept in the "
                                  "autosave only (it is offered next time).")
                             : Tr("End the game? Its moves since the last save are not saved."),
                false);
}

void PlayInteractively(Reader& r) {
  PlaySession& session = r.session;
  r.load_options.ask_outside = AskToOpenOutside;
  session.ListTargets(false);  // a reader is told captions, never targets
  ShowPage(session, r.shown, std::cout);
  std::string line;
  for (;;) {
    ShowLinks(session, std::cout);
    if (!ReadLine(line)) {
      std::cout << '\n';
      if (MayEnd(r)) break;
      continue;
    }
    StripCarriageReturn(line);
    if (line.empty()) {
      if (MayEnd(r)) return;
      continue;
    }
    if (line.front() == '/' && line.rfind("//", 0) != 0) {
      if (!RunCommand(r, line)) return;
      continue;
    }
    if (line.rfind("//", 0) == 0) line.erase(0, 1);
    if (ChooseLine(session, line) == StepOutcome::kDone) {
      std::cout << '\n';
      ShowPage(session, r.shown, std::cout);
    }
  }
}

// Line editing reads characters as the locale says, and what is typed is
// UTF-8 whatever the environment says. Only the character type changes:
// numbers in quest code are formatted as always.
void UseUtf8Input() {
  if (std::setlocale(LC_CTYPE, "") == nullptr || std::string(nl_langinfo(CODESET)) != "UTF-8")
    std::setlocale(LC_CTYPE, "C.UTF-8");
}

// The autosave of `quest`'s last game that no other player writes, or "".
std::string AutosaveOf(const std::string& folder, const std::string& quest) {
  const std::string sha = pua::QuestFileSha256(quest);
  if (sha.empty()) return {};
  for (const std::string& path : pua::ContinuableAutosaves(folder, 0)) {
    try {
      if (pua::ReadJournalHeader(path).quest_sha256 == sha) return path;
    } catch (const std::exception&) {
    }
  }
  return {};
}

void Dump(PlaySession& session, const std::string& format) {
  std::string out;
  if (format == "json") {
    out = session.Json();
  } else if (format == "html") {
    out = session.Html();
  } else {
    out = session.Text();
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  std::cout << out << std::flush;
}

// Whole numbers from `least` to `most`, written in decimal digits.
CLI::Validator Counting(uint64_t least, uint64_t most) {
  return CLI::Validator(
      [least, most](std::string& input) -> std::string {
        uint64_t value = 0;
        const char* end = input.data() + input.size();
        auto [stop, ec] = std::from_chars(input.data(), end, value);
        if (input.empty() || ec != std::errc() || stop != end || value < least || value > most)
          return "Value " + input + " is not a whole number from " + std::to_string(least) +
                 " to " + std::to_string(most);
        return {};
      },
      "", "COUNT");
}

// The processors this process may run on.
unsigned AvailableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
}

int RunExplore(const std::string& path, const std::string& shown_as,
               const pua::ExploreOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  pua::ExploreReport report;
  try {
    report = pua::Explore(path, shown_as, options);
  } catch (const pua::ExploreError& e) {
    std::cerr << pua::ErrorBoxText(e.what()) << '\n';
    return kExitOpenFailed;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  pua::WriteReport(report, std::cout);
  std::cout << std::flush;
  std::cerr << "pua-play: " << report.moves << " moves in " << std::fixed << std::setprecision(3)
            << seconds << " s, " << std::setprecision(0)
            << (seconds > 0 ? static_cast<double>(report.moves) / seconds : 0.0) << " a second, on "
            << report.options.jobs << (report.options.jobs == 1 ? " job" : " jobs");
  if (report.memory_peak > 0)
    std::cerr << ", their quests holding at most " << (report.memory_peak >> 20) << " MiB at once";
  std::cerr << '\n';
  return report.errors.empty() ? kExitDone : kExitQuestErrors;
}

// A usage error as GNU tools write one: the program's name first, then where
// to read more.
std::string UsageMessage(const CLI::App*, const CLI::Error& e) {
  return std::string("pua-play: ") + e.what() +
         Tr("\nTry 'pua-play --help' for more information.\n");
}

int Run(int argc, char** argv) {
  CLI::App app{Tr(kDescription), "pua-play"};
  app.footer(kFooter);
  app.set_version_flag("--version", "pua-play " PUA_VERSION "\nLicense MIT: see the file LICENSE.",
                       Tr("Print the version and exit"));
  app.failure_message(UsageMessage);
  app.get_formatter()->column_width(22);

  std::vector<std::string> targets;
  std::vector<std::string> paths;
  std::string format = "text";
  bool errors = false;
  std::string quest_path;
  CLI::Option* choose =
      app.add_option("--choose", targets, Tr("Follow the first live link to TARGET (a step)"))
          ->type_name("TARGET")
          ->type_size(1)
          ->allow_extra_args(false)
          ->take_all();
  CLI::Option* open = app.add_option("--open", paths, Tr("Open another quest (a step)"))
                          ->type_name("PATH")
                          ->type_size(1)
                          ->allow_extra_args(false)
                          ->take_all();
  CLI::Option* dump =
      app.add_option("--dump", format, Tr("Dump the page at the end: text, html, json"))
          ->type_name("FORMAT")
          ->check(CLI::IsMember({"text", "html", "json"}));
  app.add_flag("--errors", errors, Tr("Report errors of quest code on standard error"));
  bool fail_on_error = false;
  app.add_flag("--fail-on-error", fail_on_error,
               Tr("Exit with status 5 when quest code had an error (implies --errors)"));
  double timeout = 0;
  CLI::Option* timeout_option =
      app.add_option("--timeout", timeout, Tr("Stop any block that runs longer than SECONDS"))
          ->type_name("SECONDS")
          ->check(CLI::Validator(
              [](std::string& input) -> std::string {
                // "nan" and "inf" read as numbers but are no length of time.
                double value = 0;
                if (!CLI::detail::lexical_cast(input, value) || !std::isfinite(value) || value <= 0)
                  return "Value " + input + " is not a positive number of seconds";
                return {};
              },
              "POSITIVE", "SECONDS"));
  std::string encoding = "auto";
  app.add_option("--encoding", encoding, Tr("Read quests as cp1251, utf-8 or auto (the default)"))
      ->type_name("NAME")
      ->check(CLI::IsMember({"auto", "cp1251", "utf-8"}));
  std::string save_path, load_path, transcript_path;
  bool load_changed = false, load_outside = false;
  app.add_option("--save", save_path, Tr("Save the session to FILE when play ends"))
      ->type_name("FILE");
  CLI::Option* load =
      app.add_option("--load", load_path, Tr("Replay the save FILE first"))->type_name("FILE");
  app.add_flag("--load-changed", load_changed, Tr("Replay a save on a quest that has changed"));
  app.add_flag("--load-outside", load_outside,
               Tr("Replay a save that opens quests outside its first quest's folder"));
  app.add_option("--transcript", transcript_path, Tr("Write what the session showed to FILE"))
      ->type_name("FILE");
  bool no_autosave = false;
  app.add_flag("--no-autosave", no_autosave,
               Tr("In interactive play, keep no autosave and offer none to continue"));
  pua::ExploreOptions explore_options;
  uint64_t block_budget = 100;
  explore_options.jobs = AvailableCores();
  CLI::Option* explore =
      app.add_option("--explore", explore_options.walks, Tr("Play N random walks and report"))
          ->type_name("N")
          ->check(Counting(1, std::numeric_limits<uint64_t>::max()));
  const std::vector<CLI::Option*> explore_only{
      app.add_option("--seed", explore_options.seed, "Seed of the walks (default 1)")
          ->type_name("S")
          ->check(Counting(0, std::numeric_limits<uint64_t>::max())),
      app.add_option("--max-moves", explore_options.max_moves,
                     "Moves of a walk at most (default 100)")
          ->type_name("M")
          ->check(Counting(0, std::numeric_limits<uint64_t>::max())),
      app.add_option("--jobs", explore_options.jobs, "Walks at a time (default: every core)")
          ->type_name("J")
          ->check(Counting(1, 4096)),
      app.add_option("--block-budget", block_budget,
                     "Stop a block after about N million instructions (default 100)")
          ->type_name("N")
          ->check(Counting(1, 1000000000))};
  CLI::Option* quest_option =
      app.add_option("QUEST", quest_path, Tr("The quest file (.pua, Windows-1251 or UTF-8)"));

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {  // --help, --version
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }
  // Exploring is no play: of the other options only --encoding goes with it,
  // and --fail-on-error, which it does anyway.
  for (const CLI::Option* option : app.get_options()) {
    if (option->count() == 0 || option == explore || option == quest_option ||
        option->get_name() == "--encoding" || option->get_name() == "--fail-on-error")
      continue;
    const bool only =
        std::find(explore_only.begin(), explore_only.end(), option) != explore_only.end();
    if (only == (explore->count() > 0)) continue;
    std::cerr << option->get_name() << (only ? " needs --explore" : " does not go with --explore")
              << "\nRun with --help for more information.\n";
    return kExitUsage;
  }
  if (quest_option->count() == 0 && (load->count() == 0 || explore->count() > 0)) {
    std::cerr << "QUEST is required\nRun with --help for more information.\n";
    return kExitUsage;
  }

  const std::string start = StartDirectory();
  if (explore->count() > 0) {
    explore_options.encoding = encoding == "cp1251"  ? pua::QuestEncoding::kCp1251
                               : encoding == "utf-8" ? pua::QuestEncoding::kUtf8
                                                     : pua::QuestEncoding::kAuto;
    explore_options.stop_at_ticks = block_budget * 100;  // a tick is about 10,000 instructions
    return RunExplore(FromStartDirectory(quest_path, start), quest_path, explore_options);
  }
  pua::KeepFreedMemoryForReuse();  // for a play only: see memory_policy.h
  std::vector<Step> steps;
  size_t next_target = 0;
  size_t next_path = 0;
  for (const CLI::Option* option : app.parse_order()) {
    if (option == choose) steps.push_back({Step::kChoose, targets.at(next_target++)});
    if (option == open) steps.push_back({Step::kOpen, paths.at(next_path++)});
  }

  // The session lives as long as the process: freeing a long page node by
  // node takes longer than the rest of the exit, and the system takes the
  // memory back at once. (It stays reachable, so leak checkers agree.)
  static PlaySession* const kept = new PlaySession(std::cerr, errors || fail_on_error);
  PlaySession& session = *kept;
  session.SetEncoding(encoding == "cp1251"  ? pua::QuestEncoding::kCp1251
                      : encoding == "utf-8" ? pua::QuestEncoding::kUtf8
                                            : pua::QuestEncoding::kAuto);
  if (timeout_option->count() > 0) {
    session.StopBlocksAfter(
        std::chrono::milliseconds(static_cast<int64_t>(std::min(timeout, 1e9) * 1000.0 + 0.5)));
  }
  // The save is written as play goes; what is left to write, and the
  // transcript, are written however the play ends.
  if (!save_path.empty()) session.KeepSave(FromStartDirectory(save_path, start));
  auto finish = [&](int status) {
    std::string error;
    if (!session.FinishSave(error)) {
      std::cerr << "pua-play: " << error << '\n';
      if (status == kExitDone) status = kExitOpenFailed;
    }
    if (!transcript_path.empty()) {
      const std::string path = FromStartDirectory(transcript_path, start);
      if (!session.WriteTranscript(path, path.ends_with(".txt"), error)) {
        std::cerr << "pua-play: " << error << '\n';
        if (status == kExitDone) status = kExitOpenFailed;
      }
    }
    if (status == kExitDone && fail_on_error && session.script_errors() > 0)
      status = kExitQuestErrors;
    return session.stopped_a_block() ? kExitTimedOut : status;
  };
  PlaySession::LoadOptions load_options;
  load_options.allow_changed = load_changed;
  load_options.allow_outside = load_outside;
  const bool interactive = steps.empty() && isatty(STDIN_FILENO);
  Reader reader{session, load_options, DataFolder(), {}, 0, false, 0};
  // Interactive play keeps an autosave of its own, as the desktop player
  // does, and offers to continue the last game of the quest.
  int autosave_lock = -1;
  bool continued = false;
  if (interactive) UseUtf8Input();
  if (interactive && !no_autosave && save_path.empty()) {
    const std::string quest = quest_path.empty() ? "" : FromStartDirectory(quest_path, start);
    const std::string last =
        load->count() == 0 && !quest.empty() ? AutosaveOf(reader.folder, quest) : std::string();
    int slot = 0;
    if (!last.empty()) {
      const pua::JournalHeader h = pua::ReadJournalHeader(last);
      std::cout << Tr("An autosaved game of this quest: ") << "«" << pua::GameTitle(h) << "», "
                << Tr("move ") << h.moves << ", " << LocalTime(h.time) << ".\n";
      if (AskYes(Tr("Continue it?"), true)) {
        slot = pua::AutosaveSlotOf(reader.folder, last);
        autosave_lock = pua::LockAutosaveSlot(reader.folder, slot);
        if (autosave_lock < 0) slot = 0;
      }
    }
    if (slot > 0) {
      if (!session.Load(last, quest, load_options)) {
        ::close(autosave_lock);
        autosave_lock = -1;
        slot = 0;
      } else {
        continued = true;
      }
    }
    if (slot == 0) {
      int error = 0;
      slot = pua::TakeFreeAutosaveSlot(reader.folder, autosave_lock, error);
      if (slot == 0)
        std::cerr << Tr("pua-play: no autosave: ") << reader.folder << ": " << std::strerror(error)
                  << '\n';
    }
    if (slot > 0) {
      session.KeepSave(pua::AutosavePath(reader.folder, slot));
      reader.autosaving = true;
      reader.slot = slot;
    }
  }
  if (continued) {
    // The continued game goes on in its autosave.
  } else if (load->count() > 0) {
    const std::string first = quest_path.empty() ? "" : FromStartDirectory(quest_path, start);
    if (!session.Load(FromStartDirectory(load_path, start), first, load_options)) {
      return session.stopped_a_block() ? kExitTimedOut : kExitOpenFailed;
    }
  } else if (session.Open(FromStartDirectory(quest_path, start), quest_path) ==
             StepOutcome::kOpenFailed) {
    return finish(kExitOpenFailed);
  }

  int status = kExitDone;
  if (!steps.empty()) {
    for (const Step& step : steps) {
      if (step.kind == Step::kOpen) {
        if (session.Open(FromStartDirectory(step.value, start), step.value) ==
            StepOutcome::kOpenFailed) {
          status = kExitOpenFailed;
        }
      } else if (session.Choose(step.value) == StepOutcome::kNoSuchLink) {
        return finish(kExitNoSuchLink);
      }
    }
  } else if (interactive) {
    reader.saved = session.events();
    PlayInteractively(reader);
    if (dump->count() == 0) return finish(status);
  } else if (PlayFromStdin(session) == kExitNoSuchLink) {
    return finish(kExitNoSuchLink);
  }
  Dump(session, format);
  return finish(status);
}

}  // namespace

int main(int argc, char** argv) {
  // Everything written goes through the filters: much of it is the quest's.
  pua::TerminalFilter out(std::cout.rdbuf());
  pua::TerminalFilter err(std::cerr.rdbuf());
  struct Install {
    std::ostream& stream;
    std::streambuf* before;
    Install(std::ostream& s, std::streambuf* filter) : stream(s), before(s.rdbuf(filter)) {}
    ~Install() {
      stream.flush();
      stream.rdbuf(before);
    }
  } install_out(std::cout, &out), install_err(std::cerr, &err);
  pua::UseLocaleTexts("pua-play");
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    // Only start-up can get here (a Lua state that cannot be created).
    std::cerr << "pua-play: " << e.what() << '\n';
    return kExitOpenFailed;
  }
}
