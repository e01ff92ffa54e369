/*
 * Checks a quest without running it: the bytes are decoded, each block is compiled with Lua, and
 * the facts read from the bytecode are held against the labels, the globals set and the files on
 * disk. Run goes through the checks in a fixed order, because CheckLabels fills labels_ and
 * CompileBlocks fills facts_, predefined_ and computed_unknown_, which later checks read. A
 * finding asks Room first, which applies silencing, ignore notes and bounds, and then goes through
 * Keep into kept_, from which Take returns them in file order. Files needs the compile step alone.
 */
#include "check/quest_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "check/block_compile.h"
#include "check/block_facts.h"
#include "check/finding_text.h"
#include "check/kept_findings.h"
#include "check/lua_bytecode.h"
#include "check/suggester.h"
#include "engine/lua/chunk_lines.h"
#include "engine/lua/lua.h"
#include "engine/lua/quest_stdlib.h"
#include "text/picture_source.h"
#include "text/utf8.h"

namespace pua {

namespace {

// The names are what findings carry and what options.silenced and the ignore notes are matched
// with. Ignored reads only lower-case letters and hyphens, so a name with any other character
// could not be ignored on a line.
constexpr CheckInfo kCheckTable[] = {
    {"syntax", "a block that Lua cannot compile (it never runs)"},
    {"slow-compile", "a block that Lua takes too long to compile, left unchecked"},
    {"missing-target", "a link or proc whose literal target names no location"},
    {"empty-link", "a link that has no target or no caption, which no reader can follow"},
    {"duplicate-label", "a label used before (only the first is ever reached)"},
    {"label-space", "a label name with white space that links are unlikely to repeat"},
    {"empty-label", "a label with no name after its colon"},
    {"unreachable", "a location that no literal link or proc names"},
    {"unset-global", "a global or get() variable that no block sets (a likely typo)"},
    {"missing-picture", "a picture whose relative source is in neither folder"},
    {"mojibake", "text that looks like UTF-8 in a quest read as Windows-1251"},
    {"invalid-byte", "a byte that is no character of the quest's encoding"},
    {"unmappable", "a character of a UTF-8 quest that Windows-1251 lacks (it becomes '?')"},
    {"zero-byte", "a zero byte, where the quest ends (the rest is ignored)"},
    {"too-many", "the count of findings past the first so many, which are left out"},
};

}  // namespace

namespace checker {
namespace {

// One object serves one run. The "too-many" check is silenced through the constructor of kept_,
// since Take makes that finding itself and it does not pass Room here.
class Checker {
 public:
  // Takes the text of `decoded` over.
  Checker(QuestBytes decoded, std::string quest_folder, const CheckOptions& options)
      : options_(options),
        quest_folder_(std::move(quest_folder)),
        decoded_(std::move(decoded)),
        kept_(options.max_per_line, options.max_findings, !options.silenced.count("too-many")) {
    text_.SetText(std::move(decoded_.text));
    text_.BuildLabelTable();
  }

  // Blocks that fail to compile add nothing to the result. The findings made on the way stay in
  // kept_ and are not returned, and the names are handed over as facts_ holds them, neither
  // resolved nor made unique.
  QuestFiles Files() {
    CompileBlocks();
    QuestFiles files;
    for (const Picture& p : facts_.pictures) files.pictures.push_back(p.src);
    files.loaded = facts_.loaded;
    return files;
  }

  std::vector<Finding> Run() {
    for (void (Checker::*check)() :
         {&Checker::CheckBytes, &Checker::CheckLabels, &Checker::CompileBlocks,
          &Checker::CheckTargets, &Checker::CheckReach, &Checker::CheckGlobals,
          &Checker::CheckPictures}) {
      // A cancelled run returns nothing rather than a part. The test after the loop is needed as
      // well, because CompileBlocks returns early on cancel and the flag may be raised during the
      // last check.
      if (Cancelled()) return {};
      (this->*check)();
    }
    if (Cancelled()) return {};
    return kept_.Take();
  }

 private:
  bool Cancelled() const {
    // Relaxed order is enough: the flag guards no other data, and seeing it a little late only
    // delays the stop.
    return options_.cancel != nullptr && options_.cancel->load(std::memory_order_relaxed);
  }

  const Lines& lines() const { return text_.QuestLines(); }
  std::string_view LineText(int32_t line) const {
    // A line out of range, such as the -1 SyntaxError uses for an empty block, gives an empty
    // text, for which Locate returns column 1.
    return line >= 0 && static_cast<size_t>(line) < lines().size() ? std::string_view(lines()[line])
                                                                   : std::string_view();
  }

  // Whether a finding of `check` on `line` (0-based) is made: not silenced,
  // not ignored on its line, and within the checker's bounds. Asked before
  // the finding is worked out; Keep then takes it.
  bool Room(int32_t line, const char* check, Severity severity) {
    // Silenced and ignored findings stop here, before kept_ counts them, so they take no place
    // from others on the line and do not show up in a summary. Lines are 0-based in this class and
    // 1-based in kept_.
    if (options_.silenced.count(check) || Ignored(line, check)) return false;
    return kept_.Room(line + 1, check, severity);
  }
  // Call it once for each Room that returned true: Room has already counted the place this finding
  // takes.
  void Keep(int32_t line, int column, Severity severity, const char* check, std::string message) {
    kept_.Add({line + 1, column, severity, check, CutUtf8(std::move(message), kMaxMessageBytes)});
  }
  void Add(int32_t line, int column, Severity severity, const char* check, std::string message) {
    if (Room(line, check, severity)) Keep(line, column, severity, check, std::move(message));
  }
  // Line and column, from 1, of byte `offset` of the text.
  std::pair<int, int> At(size_t offset) const {
    auto [line, column] = lines().Locate(offset);
    return {static_cast<int>(line) + 1, static_cast<int>(column) + 1};
  }
  // A finding at byte `offset` of the text; `message` makes its message.
  template <class Message>
  void AddAt(size_t offset, Severity severity, const char* check, Message message) {
    auto [line, column] = At(offset);
    if (Room(line - 1, check, severity)) Keep(line - 1, column, severity, check, message());
  }

  void CheckBytes() {
    const std::string& t = lines().text();
    for (const LostCharacter& lost : decoded_.lost) {
      if (lost.code == LostCharacter::kMalformed) {
        AddAt(lost.at, Severity::kWarning, "invalid-byte", [&] {
          return "malformed UTF-8 (byte 0x" + Hex(lost.byte, 2) + "); the quest gets '?'";
        });
      } else {
        AddAt(lost.at, Severity::kWarning, "unmappable", [&] {
          std::string shown;
          // For é the message reads U+00E9 'é'; a code below 0xA0 is given by its number alone.
          if (lost.code >= 0xA0) shown = " '" + CodeToUtf8(lost.code) + "'";  // no C1 control
          return "character U+" + Hex(lost.code, 4) + shown +
                 " is not in Windows-1251; the quest gets '?'";
        });
      }
    }
    // These scans judge the file's own bytes. A quest decoded from UTF-8 has its losses reported
    // above instead, and its text here is the result of the conversion.
    if (!decoded_.from_utf8) {
      for (size_t i = 0; i < t.size(); ++i) {
        if (static_cast<unsigned char>(t[i]) == 0x98)
          AddAt(i, Severity::kWarning, "invalid-byte",
                [] { return "byte 0x98 is no character in Windows-1251"; });
      }
      FindMojibake();
    }
    // The offset is one past the last byte, so the finding stands at the end of the text that is
    // left.
    if (decoded_.ended_at_zero)
      AddAt(t.size(), Severity::kWarning, "zero-byte",
            [] { return "a zero byte ends the quest here; the rest of the file is ignored"; });
  }

  static std::string CodeToUtf8(char32_t c) {
    std::string out;
    AppendUtf8(c, out);
    return out;
  }

  // UTF-8 read as Windows-1251: runs of two or more well-formed multi-byte
  // sequences, or any sequence of three or four bytes. Windows-1251 text
  // makes such runs only by rare chance (a capital letter before a byte of
  // 0x80-0xBF is one two-byte sequence at most). One finding a line.
  void FindMojibake() {
    const std::string& t = lines().text();
    int last_line = 0;
    // Each pass takes one run of adjacent sequences. The UTF-8 of "Привет" is twelve bytes, six
    // two-byte sequences, so chars is 6 and the line is reported; a lone two-byte sequence gives 1
    // and is passed over. A blank ends a run, and last_line keeps a second run on the same line
    // from being told again.
    for (size_t i = 0; i < t.size();) {
      size_t start = i, chars = 0;
      bool long_sequence = false;
      while (i < t.size()) {
        size_t len = SequenceLength(t, i);
        if (len == 0) break;
        long_sequence |= len >= 3;
        ++chars;
        i += len;
      }
      if (chars >= 2 || long_sequence) {
        auto [line, column] = At(start);
        if (line != last_line) {
          last_line = line;
          // The cut at 60 bytes may fall inside a character, so bytes are dropped from the end
          // until the sample is whole UTF-8 again. The message needs that, as it goes out without
          // further conversion.
          std::string sample(t, start, std::min<size_t>(i - start, 60));
          while (!sample.empty() && !IsUtf8(sample)) sample.pop_back();
          Add(line - 1, column, Severity::kWarning, "mojibake",
              "text looks like UTF-8 read as Windows-1251 (it reads '" + sample +
                  "' as UTF-8); save the quest in one encoding, or check it with --encoding "
                  "utf-8");
        }
      }
      // With no sequence at this byte i has not moved, and without this step the loop would not
      // end. After a run, i already stands behind it.
      if (i == start) ++i;
    }
  }

  // The length of a well-formed UTF-8 multi-byte sequence at t[i], or 0.
  static size_t SequenceLength(const std::string& t, size_t i) {
    if (static_cast<unsigned char>(t[i]) < 0x80) return 0;  // most bytes, at once
    const Utf8Char c = ReadUtf8(std::string_view(t).substr(i));
    return c.kind == Utf8Char::Kind::kCharacter && c.length >= 2 ? c.length : 0;
  }

  void CheckLabels() {
    for (const Label& p : text_.Labels()) {
      std::string_view name = p.name();
      const int column = Locate(LineText(p.line), {{":", Find::kBare}});
      // FindLocation gives the first label of a name, so a label on any other line is a repeat. It
      // is left out of labels_, which keeps each name there once.
      if (const int32_t first = text_.FindLocation(name); first != p.line) {
        Add(p.line, column, Severity::kWarning, "duplicate-label",
            "duplicate label " + Quoted(name) + ": only the first, on line " +
                std::to_string(first + 1) + ", is ever reached");
        continue;
      }
      if (name.empty()) {
        Add(p.line, column, Severity::kWarning, "empty-label",
            "empty label: the line ':' names a location with no name");
        continue;
      }
      // The first test that fits gives the wording: a name that starts with a tab is told as
      // beginning with white space, not as holding a control character. Such a label still joins
      // labels_, since links may name it.
      std::string odd;
      if (static_cast<unsigned char>(name.front()) <= 32)
        odd = "begins with white space, which every link to it must repeat";
      else if (name.find('\xA0') != std::string_view::npos)
        odd = "holds a no-break space, which looks like a blank but is not one";
      else if (std::any_of(name.begin(), name.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 32; }))
        odd = "holds a tab or control character";
      else if (name.find("  ") != std::string_view::npos)
        odd = "holds a run of blanks";
      if (!odd.empty())
        Add(p.line, column, Severity::kWarning, "label-space", "label " + Quoted(name) + " " + odd);
      // Stored as a view, not a copy, so text_ must stay as it is until CheckTargets has used
      // labels_.
      labels_.emplace_back(name);
    }
  }

  void CompileBlocks() {
    Limited limit;
    LuaStatePtr state = NewCompileState(limit);
    if (!state) return;
    lua_State* L = state.get();
    // Needed before the first ReadBlockFacts, which drops reads of these names, and again in
    // CheckGlobals.
    predefined_ = PredefinedGlobals(L);

    if (lines().empty()) return;
    // The opening block, then each label's, in file order.
    const LabelTable labels = text_.Labels();
    const bool opening_labelled = !labels.empty() && labels.front().line == 0;
    for (size_t k = opening_labelled ? 1 : 0; k <= labels.size(); ++k) {
      const int32_t start = k == 0 ? 0 : labels[k - 1].line;
      if (Cancelled()) return;
      std::vector<int32_t> file_lines;
      const std::string source = text_.BlockSource(start, file_lines);
      // The "=" makes Lua use the rest as the name in its messages, without the [string "..."]
      // form that SyntaxError would not match.
      const std::string chunkname = "=" + text_.LocationName(start);
      if (source.empty()) continue;
      // Every compile of the block, those that find where a syntax error
      // stands included, ends by one deadline.
      const double seconds = options_.compile_seconds + options_.compile_seconds_per_mib *
                                                            static_cast<double>(source.size()) /
                                                            (1 << 20);
      // The allowance grows with the block: a source of 512 KiB gets compile_seconds plus half of
      // compile_seconds_per_mib.
      const double deadline = ThreadSeconds() + seconds;
      // Lua takes text that starts with this byte for a precompiled chunk. The message is built
      // with the same name prefix Lua would write, so that SyntaxError can treat it like any
      // other.
      if (source.front() == LUA_SIGNATURE[0]) {  // refused as the player refuses it
        SyntaxError(L, chunkname, source, file_lines,
                    chunkname.substr(1, LUA_IDSIZE - 1) + ": " + kBinaryRefused, deadline);
        computed_unknown_ = true;
        continue;
      }
      bool late = false;
      const int status = Compile(L, source, source.size(), chunkname, deadline, late);
      // Tested before status, because running out of time says nothing about the syntax and must
      // not be reported as an error in it.
      if (late) {
        lua_pop(L, 1);
        char spent[32];
        std::snprintf(spent, sizeof spent, "%.2f", seconds);
        Add(start, Locate(LineText(start), {}), Severity::kWarning, "slow-compile",
            std::string("Lua takes more than ") + spent +
                " s to compile this block (a chain of thousands of 'or', 'and' or 'elseif' "
                "does), so it is left unchecked; a player waits as long before it first runs");
        computed_unknown_ = true;
        continue;
      }
      if (status != 0) {
        // Copied before the pop, since Lua may free the string once it is off the stack.
        std::string message = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        SyntaxError(L, chunkname, source, file_lines, std::move(message), deadline);
        computed_unknown_ = true;  // its links are not known
        continue;
      }
      try {
        LuaFunction f = DumpLuaFunction(L);
        ReadBlockFacts(f, predefined_, file_lines, facts_);
      } catch (const LuaBytecodeError&) {
        // Only this block's facts are lost. The flag makes CheckReach turn its warnings into
        // notes, because the block may hold the link that seems to be absent.
        computed_unknown_ = true;
      }
      // Reached after a caught failure too, so the compiled function leaves the stack either way
      // and the next block starts from the same height.
      lua_pop(L, 1);
    }
  }

  // Turns Lua's message into a finding on the quest's own line. The position prefix is taken off,
  // line numbers inside the message are mapped from block to quest, and the column is looked for
  // from the most exact way to the least: the token's place as the compiler sees it, the token as
  // plain text, the first non-blank.
  void SyntaxError(lua_State* L, const std::string& chunkname, const std::string& source,
                   const std::vector<int32_t>& file_lines, std::string message, double deadline) {
    // Maps a block line, from 1, to a 0-based quest line. Zero or less gives the block's first
    // line and a number past the end its last; an empty map gives -1, which kept_ gets as 0, the
    // file as a whole.
    auto file_line = [&](int chunk_line) {
      if (file_lines.empty()) return int32_t{-1};
      if (chunk_line <= 0) return file_lines.front();
      return file_lines[std::min(static_cast<size_t>(chunk_line), file_lines.size()) - 1];
    };
    // TokenColumn is given Lua's message as it came, so a copy is taken before the edits below.
    const std::string original = message;
    // Lua cuts a chunk's name to LUA_IDSIZE - 1 characters in its messages, and the prefix can
    // only be recognised with the same cut.
    const std::string id = chunkname.substr(1, LUA_IDSIZE - 1);
    int chunk_line = 0;
    size_t prefix = PositionPrefix(message, id, chunk_line);
    message.erase(0, prefix);
    // "(to close 'x' at line N)" counts chunk lines too.
    const std::string_view at_line = "at line ";
    for (size_t at = message.find(at_line); at != std::string::npos;
         at = message.find(at_line, at + 1)) {
      size_t digits = at + at_line.size(), end = digits;
      int n = 0;
      while (end < message.size() && message[end] >= '0' && message[end] <= '9' && n < 100000000)
        n = n * 10 + (message[end++] - '0');
      if (end == digits) continue;
      message.replace(digits, end - digits, std::to_string(file_line(n) + 1));
    }
    int32_t line = file_line(chunk_line);
    // Asked before the column is worked out, since TokenColumn may compile the block again and
    // that would be wasted on a finding left out.
    if (!Room(line, "syntax", Severity::kError)) return;
    std::string_view text = LineText(line);
    std::string_view trimmed = Trim(text);
    int column = 0;
    // From "'=' expected near 'x'" the 7 bytes of the marker are skipped and the closing quote
    // dropped, which leaves x. When the block ends too early, on a line past its last, the column
    // is the one behind the last line's trimmed text: two blanks and nine characters give 12.
    if (size_t near = message.rfind(" near '"); near != std::string::npos) {
      std::string token = message.substr(near + 7);
      if (!token.empty() && token.back() == '\'') token.pop_back();
      if (token == "<eof>" && chunk_line > static_cast<int>(file_lines.size()))
        column = static_cast<int>(trimmed.data() - text.data() + trimmed.size() + 1);
      else
        column = TokenColumn(L, source, chunk_line, chunkname, original, token, deadline);
      if (column == 0) column = Locate(text, {{token, Find::kBare}});
    }
    // Still 0 only when the message names no token, as the search above returns at least 1.
    if (column == 0) column = Locate(text, {});
    Keep(line, column, Severity::kError, "syntax", Shown(message));
  }

  void CheckTargets() {
    Suggester labels(labels_);
    for (const Target& t : facts_.targets) {
      // common_loc may name no location on purpose: that turns the common
      // block off.
      if (t.via == "common_loc" || text_.FindLocation(t.name) >= 0) continue;
      if (!Room(t.line, "missing-target", Severity::kError)) continue;
      // A target joined from constants need not stand on the line in one piece, so a call falls
      // back to the function's name. That comes before the bare name, which might match some
      // unrelated text.
      Keep(t.line,
           t.via == "href"
               ? Locate(LineText(t.line), {{t.name, Find::kQuoted}, {t.name, Find::kBare}})
               : Locate(
                     LineText(t.line),
                     {{t.name, Find::kQuoted}, {t.via, Find::kIdentifier}, {t.name, Find::kBare}}),
           Severity::kError, "missing-target",
           t.via + ": no location " + Quoted(t.name) + labels.DidYouMean(t.name));
    }
    for (const auto& [site, fn] : facts_.empty_links) {
      Add(site.line, Locate(LineText(site.line), {{fn, Find::kIdentifier}}), Severity::kWarning,
          "empty-link", fn + ": a link with an empty target or no caption leads nowhere");
    }
  }

  void CheckReach() {
    // "common" counts as reached without a link. The transparent comparison lets the string_view
    // names below be looked up without making strings.
    std::set<std::string, std::less<>> reached{"common"};
    for (const Target& t : facts_.targets) reached.insert(t.name);
    const bool computed = facts_.computed_targets || computed_unknown_;
    for (const Label& p : text_.Labels()) {
      std::string_view name = p.name();
      if (text_.FindLocation(name) != p.line) continue;  // a duplicate: reported as one
      if (p.line == 0 || name.empty() || reached.count(name)) continue;
      std::string message =
          "location " + Quoted(name) + " is never reached: no link or proc names it";
      if (computed) {
        message += facts_.computed_targets ? "; targets computed while the quest runs may reach it"
                                           : "; a block that does not compile may reach it";
      }
      // Once some target is computed or some block is unread, the lack of a literal link proves
      // little, so the finding is only a note.
      Add(p.line, Locate(LineText(p.line), {{":", Find::kBare}}),
          computed ? Severity::kNote : Severity::kWarning, "unreachable", std::move(message));
    }
  }

  void CheckGlobals() {
    std::set<std::pair<std::string, int32_t>> told;
    // A set() with a computed name may set any of these globals, so their findings drop to notes.
    const Severity severity = facts_.computed_sets ? Severity::kNote : Severity::kWarning;
    std::vector<std::string_view> names(facts_.identifiers.begin(), facts_.identifiers.end());
    names.insert(names.end(), predefined_.begin(), predefined_.end());
    // Two lists, because the two kinds of read are spelled against different names: an identifier
    // against assigned and predefined globals, a get() name against those given to set().
    Suggester identifiers(std::move(names)),
        set_names({facts_.set_names.begin(), facts_.set_names.end()});
    for (const Read& r : facts_.reads) {
      if (predefined_.count(r.key) || facts_.written.count(r.key)) continue;
      // A global read three times on one line is told once, and again on another line. The repeat
      // is stopped before Room, which would otherwise count it as a finding left out.
      if (!told.emplace(r.key, r.line).second || !Room(r.line, "unset-global", severity)) continue;
      std::string message =
          r.by_get ? "variable " + Quoted(r.shown) + " is read with get but no block sets it" +
                         set_names.DidYouMean(r.shown)
                   : "global " + Quoted(r.shown) + " is read but no block sets it" +
                         identifiers.DidYouMean(r.shown);
      if (facts_.computed_sets) message += " (the quest also sets globals by computed names)";
      Keep(r.line,
           r.by_get ? Locate(LineText(r.line), {{r.shown, Find::kQuoted}, {r.shown, Find::kBare}})
                    : Locate(LineText(r.line), {{r.shown, Find::kIdentifier}}),
           severity, "unset-global", std::move(message));
    }
  }

  static bool IsFile(const std::string& path) {
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts; a folder or a path that
    // cannot be read does not.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  void CheckPictures() {
    std::set<std::string> told;
    std::map<std::string, bool, std::less<>> found;  // each path is looked for once
    for (const Picture& p : facts_.pictures) {
      // The file the pages look for (UTF-8), by the rule they follow.
      const PictureSource source = ResolvePictureSource(Utf8(p.src), nullptr);
      if (!source.in_folder || source.path.empty()) continue;
      // A picture shown on fifty lines costs one search, and its answer serves the other
      // forty-nine, each of which may still get its own finding.
      auto [there, fresh] = found.try_emplace(source.path, false);
      if (fresh) {
        // The quest's folder is tried first and the search stops at the first hit. An empty folder
        // is skipped, or the path would be looked for from "/".
        for (const std::string& folder : {quest_folder_, options_.player_folder}) {
          if (folder.empty()) continue;
          std::string base = folder.back() == '/' ? folder : folder + "/";
          there->second = IsFile(base + source.path);
          if (there->second) break;
        }
      }
      if (there->second || !told.insert(source.path + "\n" + std::to_string(p.line)).second ||
          !Room(p.line, "missing-picture", Severity::kWarning))
        continue;
      // The path is UTF-8 by now while Quoted takes Windows-1251, so it is converted back for the
      // message.
      Keep(p.line, Locate(LineText(p.line), {{p.src, Find::kQuoted}, {p.src, Find::kBare}}),
           Severity::kWarning, "missing-picture",
           "picture " + Quoted(Utf8ToCp1251(source.path)) +
               " is in neither the quest's folder nor the player's");
    }
  }

  // Whether a "pua-check: ignore" note on `line` names `check`. The notes of
  // the line asked last are kept: findings come mostly line after line.
  bool Ignored(int32_t line, std::string_view check) {
    if (line < 0) return false;
    if (line != noted_line_) {
      noted_line_ = line;
      notes_.clear();
      constexpr std::string_view kNote = "pua-check: ignore";
      const std::string_view text = LineText(line);
      for (size_t at = text.find(kNote); at != std::string_view::npos;
           at = text.find(kNote, at + 1)) {
        size_t i = at + kNote.size();
        // Reads names until something that is neither separator nor name: "pua-check: ignore
        // empty-link, syntax (old)" gives empty-link and syntax and stops at the bracket. A note
        // with no names ignores nothing.
        for (;;) {
          while (i < text.size() && (text[i] == ' ' || text[i] == ',' || text[i] == '\t')) ++i;
          size_t start = i;
          while (i < text.size() && ((text[i] >= 'a' && text[i] <= 'z') || text[i] == '-')) ++i;
          if (i == start) break;
          notes_.emplace_back(text.substr(start, i - start));
        }
      }
    }
    return std::find(notes_.begin(), notes_.end(), check) != notes_.end();
  }

  // Held by reference, so the caller's options must outlive the object; the functions below use it
  // within a single expression.
  const CheckOptions& options_;
  std::string quest_folder_;
  QuestBytes decoded_;  // all but its text, which text_ holds
  QuestText text_;
  KeptFindings kept_;
  int32_t noted_line_ = -1;
  std::vector<std::string> notes_;        // the ignore notes of noted_line_
  std::vector<std::string_view> labels_;  // first of each name, in file order
  Facts facts_;
  std::set<std::string> predefined_;
  bool computed_unknown_ = false;  // a block could not be read
};

}  // namespace
}  // namespace checker

const std::span<const CheckInfo> kChecks(kCheckTable);

std::vector<Finding> CheckQuestBytes(std::string_view bytes, const std::string& quest_folder,
                                     const CheckOptions& options) {
  return checker::Checker(DecodeQuestBytes(bytes, options.encoding), quest_folder, options).Run();
}

QuestFiles FindQuestFiles(std::string_view bytes, const CheckOptions& options) {
  // The folder is empty because Files looks for nothing on disk.
  return checker::Checker(DecodeQuestBytes(bytes, options.encoding), "", options).Files();
}

std::vector<Finding> CheckQuestFile(const std::string& path, const CheckOptions& options) {
  // "quests/a" gives "quests" and a bare "a" gives "."; "/a" needs its own case, since the part
  // before its slash is empty and CheckPictures would skip that folder.
  std::string folder = ".";
  if (size_t slash = path.rfind('/'); slash != std::string::npos)
    folder = slash == 0 ? "/" : path.substr(0, slash);
  return checker::Checker(ReadQuestFile(path, options.encoding), folder, options).Run();
}

}  // namespace pua
