// pua-pack: publishes quests for the web player. For each quest, a folder
// that plays it from any static web host (index.html, the player, the quest
// and every picture and Lua file it names, found as pua-check finds them),
// or with --single-file one HTML file with all of that inside, which plays
// from file:// too. The quest's files are read beneath its folder, as the
// players read them: a name or a symbolic link that leads out of it stops
// the quest's packing with a message, and nothing of it is written.
//
// The player is the web build's (scripts/build-web): the folder --player or
// PUA_WEB_PLAYER names, or else the one installed beside the program
// (../share/pua/web from the executable's folder), or, for the program in
// the build tree, the source tree's build-web/web/player.
//
// Exit status: 0 when every quest was packed; 1 when a quest or the player
// could not be read or the output not written (a message says which); 2 for
// a usage error.
#include <CLI/CLI.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "check/quest_check.h"
#include "engine/platform/platform.h"
#include "engine/quest/quest.h"
#include "engine/source/quest_text.h"
#include "text/cp1251.h"
#include "text/picture_source.h"

namespace fs = std::filesystem;

namespace {

// The player's files, as scripts/build-web leaves them.
const char* const kPlayerFiles[] = {"index.html", "player.css", "player.js",    "storage.js",
                                    "worker.js",  "frame.js",
                                    "pua-engine.js", "pua-engine.wasm"};

struct PackError {
  std::string message;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PackError{"cannot read \"" + path.string() + "\""};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) throw PackError{"cannot write \"" + path.string() + "\""};
}

// The web player's folder: `given` (--player), or PUA_WEB_PLAYER, when
// either names one; otherwise the first of the usual places that holds one.
// A folder named that holds none, or none found, is a PackError that says
// where it looked.
fs::path FindPlayer(std::string given) {
  std::string named_by = "--player";
  if (given.empty()) {
    const char* env = std::getenv("PUA_WEB_PLAYER");
    if (env && *env) {
      given = env;
      named_by = "PUA_WEB_PLAYER";
    }
  }
  auto holds_player = [](const fs::path& p) { return fs::is_regular_file(p / "pua-engine.wasm"); };
  if (!given.empty()) {
    if (holds_player(given)) return given;
    throw PackError{"no web player in \"" + given + "\" (named by " + named_by +
                    "): build it with scripts/build-web in pua's source tree, which leaves it "
                    "in build-web/web/player/"};
  }
  // Installed, the player lies in the program's own prefix, wherever that
  // is: bin/pua-pack beside share/pua/web.
  const fs::path program = pua::ApplicationFolder();
  std::vector<fs::path> candidates{(program / "../share/pua/web").lexically_normal()};
  // In the build tree, the web build of the same source tree.
  std::error_code ec;
  const fs::path build_tree = fs::weakly_canonical(PUA_BINARY_DIR, ec);
  if (!ec && std::mismatch(build_tree.begin(), build_tree.end(), program.begin(), program.end())
                     .first == build_tree.end())
    candidates.push_back(fs::path(PUA_SOURCE_DIR) / "build-web/web/player");
  std::string looked;
  for (const fs::path& p : candidates) {
    if (holds_player(p)) return p;
    looked += (looked.empty() ? "\"" : ", \"") + p.string() + "\"";
  }
  throw PackError{"no web player found (looked in " + looked +
                  "): build it with scripts/build-web in pua's source tree, which leaves it in "
                  "build-web/web/player/, and give that folder with --player DIR or "
                  "PUA_WEB_PLAYER, or install it as share/pua/web beside pua-pack's bin/"};
}

// A quest's file, by a name as quest code or markup gives it (Windows-1251):
// the file of the name's bytes, or of its text (a quest written in UTF-8
// names its files in UTF-8 on the desktop too). The key is how the web
// player's file system names it: the name's text.
struct QuestFile {
  std::string key;    // UTF-8, relative to the quest's folder
  std::string bytes;  // read beneath the folder
};

bool Relative(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  fs::path p = fs::path(name).lexically_normal();
  return !p.empty() && *p.begin() != "..";
}

// The bytes of the regular file `name` beneath `folder`, as the players read
// the quest's files (a link that leads out is refused, as the players refuse
// it); false when there is no such file, or it is no regular file.
bool ReadBeneath(int folder, const std::string& name, const std::string& key,
                 std::string* bytes) {
  const char* reason = nullptr;
  const int fd = pua::platform::OpenBeneath(folder, name.c_str(), &reason);
  if (fd < 0) {
    if (errno == EXDEV) {
      throw PackError{"\"" + key + "\" leads outside the quest's folder (a symbolic link?): "
                      "not packed"};
    }
    return false;
  }
  struct stat st{};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  bytes->clear();
  char buffer[65536];
  for (ssize_t n; ok && (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      throw PackError{"cannot read \"" + key + "\""};
    }
    bytes->append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
}

std::vector<QuestFile> QuestFiles(const fs::path& quest, const std::string& bytes) {
  const fs::path parent = quest.parent_path();
  const int folder = pua::platform::OpenFolder(parent.empty() ? "." : parent.string());
  if (folder < 0) throw PackError{"cannot open the folder of \"" + quest.string() + "\""};
  const pua::QuestFiles named = pua::FindQuestFiles(bytes, {});
  std::map<std::string, QuestFile> found;  // by key, each once
  auto add = [&](const std::string& text) {
    if (!Relative(text)) return;
    const std::string key = fs::path(text).lexically_normal().generic_string();
    if (found.count(key) != 0) return;
    for (const std::string& name : {pua::Utf8ToCp1251(text), key}) {
      QuestFile file{key, {}};
      if (ReadBeneath(folder, name, key, &file.bytes)) {
        found[key] = std::move(file);
        return;
      }
    }
  };
  try {
    for (const std::string& src : named.pictures) {
      const pua::PictureSource s = pua::ResolvePictureSource(pua::Cp1251ToUtf8(src), nullptr);
      if (s.in_folder) add(s.path);
    }
    for (const std::string& name : named.loaded) add(pua::Cp1251ToUtf8(name));
  } catch (...) {
    pua::platform::CloseFolder(folder);
    throw;
  }
  pua::platform::CloseFolder(folder);
  std::vector<QuestFile> out;
  for (auto& [key, file] : found) out.push_back(std::move(file));
  return out;
}

std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4 + bytes.size() / 57);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
    if (i % 57 == 54) out += '\n';
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string HtmlText(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '<') out += "&lt;";
    else if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

// A script's text inside a <script> element: nothing can end it early, not
// "</" and not "<!--" (after which "<script" would keep the element's end
// tag from ending it). Both are rewritten as JavaScript reads them the same
// in a string, a template or a regular expression.
std::string Inert(std::string text) {
  for (size_t at = 0; (at = text.find("</", at)) != std::string::npos; at += 3)
    text.replace(at, 2, "<\\/");
  for (size_t at = 0; (at = text.find("<!--", at)) != std::string::npos; at += 4)
    text.replace(at, 1, "\\x3C");
  return text;
}

// JSON inside a <script> element: every "<" (which JSON has only in strings)
// as \u003c, so that no text of the quest's can end the element or change
// how the page's parser reads it.
std::string InertJson(const nlohmann::json& value) {
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  for (size_t at = 0; (at = text.find('<', at)) != std::string::npos;)
    text.replace(at, 1, "\\u003c");
  return text;
}

// The player's page for `quest`: its manifest in, and with `single`, every
// file of the player and the quest inside.
std::string PackedPage(const fs::path& player, const std::string& quest_name,
                       const std::vector<QuestFile>& files, bool single,
                       const std::string& quest_bytes) {
  std::string page = ReadFile(player / "index.html");
  nlohmann::json manifest = {{"quest", quest_name}, {"files", nlohmann::json::array()}};
  manifest["files"].push_back(quest_name);
  for (const QuestFile& f : files) manifest["files"].push_back(f.key);
  std::string head = "<script type=\"application/json\" id=\"pua-pack\">" +
                     InertJson(manifest) +
                     "</script>\n";
  // The manifest and the files go in before the player's scripts.
  const size_t scripts = page.find("<script src=\"storage.js\"></script>");
  if (scripts == std::string::npos) throw PackError{"the player's index.html lacks its scripts"};
  if (single) {
    auto embed = [&](const std::string& name, const std::string& text) {
      head += "<script type=\"text/plain\" data-name=\"" + HtmlText(name) + "\">" + text +
              "</script>\n";
    };
    for (const char* f : {"worker.js", "frame.js", "pua-engine.js"})
      embed(f, Inert(ReadFile(player / f)));
    embed("pua-engine.wasm", Base64(ReadFile(player / "pua-engine.wasm")));
    embed("quest/" + quest_name, Base64(quest_bytes));
    for (const QuestFile& f : files) embed("quest/" + f.key, Base64(f.bytes));
    page.insert(scripts, head);
    // The page's own script and style, inline: a file:// page fetches nothing.
    auto inline_tag = [&](const std::string& tag, const std::string& with) {
      const size_t at = page.find(tag);
      if (at == std::string::npos) throw PackError{"the player's index.html lacks " + tag};
      page.replace(at, tag.size(), with);
    };
    inline_tag("<link rel=\"stylesheet\" href=\"player.css\">",
               "<style>\n" + ReadFile(player / "player.css") + "</style>");
    inline_tag("<script src=\"storage.js\"></script>",
               "<script>\n" + Inert(ReadFile(player / "storage.js")) + "</script>");
    inline_tag("<script src=\"player.js\"></script>",
               "<script>\n" + Inert(ReadFile(player / "player.js")) + "</script>");
  }
  if (!single) page.insert(scripts, head);
  const std::string stem = fs::path(quest_name).stem().string();
  const size_t title = page.find("<title>pua</title>");
  if (title != std::string::npos)
    page.replace(title, 18, "<title>" + HtmlText(stem) + " — pua</title>");
  return page;
}

void Pack(const fs::path& quest, const fs::path& out, const fs::path& player, bool single) {
  const std::string quest_bytes = ReadFile(quest);
  const std::string name = quest.filename().string();
  const std::vector<QuestFile> files = QuestFiles(quest, quest_bytes);
  if (single) {
    const fs::path file = out / (quest.stem().string() + ".html");
    WriteFile(file, PackedPage(player, name, files, true, quest_bytes));
    std::cout << file.string() << '\n';
    return;
  }
  for (const char* f : kPlayerFiles) {
    if (std::string(f) == "index.html") continue;
    WriteFile(out / f, ReadFile(player / f));
  }
  WriteFile(out / "index.html", PackedPage(player, name, files, false, quest_bytes));
  WriteFile(out / "quest" / name, quest_bytes);
  for (const QuestFile& f : files) WriteFile(out / "quest" / f.key, f.bytes);
  std::cout << (out / "index.html").string() << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Publishes .pua quests for the web player: a folder that plays the quest from a "
               "static web host, or one HTML file that plays from file:// too.",
               "pua-pack"};
  std::vector<std::string> quests;
  std::string out, player;
  bool single = false;
  app.add_option("QUEST", quests, "the quests to pack (.pua)")->required();
  app.add_option("--out", out, "the folder to write into (one folder per quest when several)")
      ->required();
  app.add_flag("--single-file", single, "one HTML file per quest, everything inside");
  app.add_option("--player", player, "the web player's folder (build-web/web/player)");
  app.set_version_flag("--version", std::string("pua-pack ") + PUA_VERSION);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);  // prints help, the version or the error
    return status == 0 ? 0 : 2;
  }
  try {
    const fs::path found = FindPlayer(player);
    for (const std::string& q : quests) {
      fs::path dir = out;
      if (quests.size() > 1 && !single) dir /= fs::path(q).stem();
      Pack(q, dir, found, single);
    }
  } catch (const PackError& e) {
    std::cerr << "pua-pack: " << e.message << '\n';
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "pua-pack: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
