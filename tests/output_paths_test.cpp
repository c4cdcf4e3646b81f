// Output names other than a plain file in the current directory: links that
// sit in other directories, chains, dangling links and loops, a directory,
// devices and FIFOs, a file with a second hard link, and the owner, group
// and mode of the file replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/map_builder.h"
#include "support/test_paths.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

const std::vector<uint8_t> kOld = {'o', 'l', 'd'};

std::vector<uint8_t> SampleWad() {
  MapSpec map;
  map.AddLoop({{0, 0}, {0, 256}, {256, 256}, {256, 0}}, 0);
  map.AddLoop({{96, 96}, {160, 96}, {160, 160}, {96, 160}}, 0);
  return MakeMapWad(map);
}

const std::vector<uint8_t>& Reference() {
  static const std::vector<uint8_t> bytes = [] {
    ScratchDir dir;
    WriteFileBytes(dir / "in.wad", SampleWad());
    EXPECT_EQ(RunTarvenIn(dir.path(), {"in.wad", "out.wad"}).status, 0);
    return ReadFileBytes(dir / "out.wad");
  }();
  return bytes;
}

// Every entry under `dir` but the input: regular files with their bytes
// ("=" + contents) and links with what they point to ("-> " + target).
std::set<std::string> Tree(const fs::path& dir) {
  std::set<std::string> entries;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().lexically_relative(dir).string();
    if (name == "in.wad") continue;
    if (it->is_symlink()) {
      entries.insert(name + " -> " + fs::read_symlink(it->path()).string());
    } else if (it->is_regular_file()) {
      const std::vector<uint8_t> bytes = ReadFileBytes(it->path());
      entries.insert(name + (bytes == Reference() ? " = map" : " = " + std::string(bytes.begin(), bytes.end())));
    } else if (it->is_directory()) {
      entries.insert(name + "/");
    } else {
      entries.insert(name + " (special)");
    }
  }
  return entries;
}

struct Layout {
  std::vector<std::string> dirs;
  std::vector<std::pair<std::string, std::string>> links;  // name -> target ("@" starts an absolute one)
  std::vector<std::string> oldFiles;                      // files holding "old"
};

void Prepare(const ScratchDir& dir, const Layout& s) {
  WriteFileBytes(dir / "in.wad", SampleWad());
  for (const std::string& d : s.dirs) fs::create_directories(dir / d);
  for (const std::string& f : s.oldFiles) WriteFileBytes(dir / f, kOld);
  for (const auto& [link, to] : s.links) {
    fs::create_symlink(to.starts_with('@') ? dir.path().string() + to.substr(1) : to, dir / link);
  }
}

// Links are followed from the directory each one sits in; the file at the
// end gets the map and every other entry stays as it was.
TEST(OutputPaths, LinksAreFollowedFromTheirOwnDirectory) {
  struct Case {
    const char* label;
    Layout setup;
    std::string output;
    std::set<std::string> after;  // the tree after the run, links shown relative as made
  };
  const std::vector<Case> cases = {
      {"relative link in another directory",
       {{"maps"}, {{"maps/out.wad", "real.wad"}}, {"maps/real.wad", "real.wad"}},
       "maps/out.wad",
       {"maps/", "maps/out.wad -> real.wad", "maps/real.wad = map", "real.wad = old"}},
      {"relative link two directories down, pointing up",
       {{"a/b", "c"}, {{"a/b/out.wad", "../../c/real.wad"}}, {"c/real.wad", "real.wad"}},
       "a/b/out.wad",
       {"a/", "a/b/", "a/b/out.wad -> ../../c/real.wad", "c/", "c/real.wad = map", "real.wad = old"}},
      {"chain across directories, each hop from its own",
       {{"a", "b", "b/c", "c"}, {{"a/out.wad", "../b/hop.wad"}, {"b/hop.wad", "c/real.wad"}}, {"b/c/real.wad", "c/real.wad"}},
       "a/out.wad",
       {"a/", "a/out.wad -> ../b/hop.wad", "b/", "b/hop.wad -> c/real.wad", "b/c/", "b/c/real.wad = map", "c/",
        "c/real.wad = old"}},
      {"chain of three, the last absolute",
       {{"a", "b"}, {{"out.wad", "a/one.wad"}, {"a/one.wad", "../b/two.wad"}, {"b/two.wad", "@/real.wad"}}, {"real.wad"}},
       "out.wad",
       {"a/", "a/one.wad -> ../b/two.wad", "b/", "b/two.wad -> @/real.wad", "out.wad -> a/one.wad", "real.wad = map"}},
      {"dangling link in another directory creates its target there",
       {{"maps"}, {{"maps/out.wad", "new.wad"}}, {}},
       "maps/out.wad",
       {"maps/", "maps/out.wad -> new.wad", "maps/new.wad = map"}},
      {"dangling end of a chain",
       {{"a", "b"}, {{"a/out.wad", "../b/hop.wad"}, {"b/hop.wad", "new.wad"}}, {}},
       "a/out.wad",
       {"a/", "a/out.wad -> ../b/hop.wad", "b/", "b/hop.wad -> new.wad", "b/new.wad = map"}},
      {"a directory link on the way",
       {{"maps"}, {{"via", "maps"}, {"maps/out.wad", "real.wad"}}, {"maps/real.wad"}},
       "via/out.wad",
       {"maps/", "maps/out.wad -> real.wad", "maps/real.wad = map", "via -> maps"}},
      {"an absolute output name through a link",
       {{"maps"}, {{"out.wad", "maps/real.wad"}}, {"maps/real.wad"}},
       "@/out.wad",
       {"maps/", "maps/real.wad = map", "out.wad -> maps/real.wad"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    Prepare(dir, c.setup);
    const std::string output = c.output.starts_with('@') ? dir.path().string() + c.output.substr(1) : c.output;
    const RunResult r = RunTarvenIn(dir.path(), {"in.wad", output});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(r.output.ends_with("saved PWAD as " + output + "\n")) << r.output;
    std::set<std::string> after;
    for (std::string e : c.after) {
      if (const size_t at = e.find("@"); at != std::string::npos) e.replace(at, 1, dir.path().string());
      after.insert(e);
    }
    EXPECT_EQ(Tree(dir.path()), after);
  }
}

// What cannot be a file: status 1 with the name as given, after the
// completion line, and every entry as it was.
TEST(OutputPaths, LoopsAndDirectoriesCannotBeOpened) {
  struct Case {
    const char* label;
    Layout setup;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"a link to itself", {{}, {{"out.wad", "out.wad"}}, {}}, "out.wad"},
      {"a loop of two in another directory", {{"maps"}, {{"maps/a.wad", "b.wad"}, {"maps/b.wad", "a.wad"}}, {}},
       "maps/a.wad"},
      {"a loop across directories",
       {{"a", "b"}, {{"a/x.wad", "../b/y.wad"}, {"b/y.wad", "../a/x.wad"}}, {}},
       "a/x.wad"},
      {"a directory", {{"maps"}, {}, {}}, "maps"},
      {"a link to a directory", {{"maps"}, {{"out.wad", "maps"}}, {}}, "out.wad"},
      {"a link in another directory to a directory", {{"a", "a/maps"}, {{"a/out.wad", "maps"}}, {}}, "a/out.wad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    Prepare(dir, c.setup);
    const std::set<std::string> before = Tree(dir.path());
    const RunResult r = RunTarvenIn(dir.path(), {"in.wad", c.output});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(r.output.ends_with("saved PWAD as " + c.output + "\nError: Could not open output PWAD file " + c.output))
        << r.output;
    EXPECT_EQ(Tree(dir.path()), before);
  }
}

// A device or a FIFO is written to, not replaced by a file; through a link too.
TEST(OutputPaths, DevicesAndFifosAreWrittenToDirectly) {
  {
    ScratchDir dir;
    Prepare(dir, {{"maps"}, {{"maps/null.wad", "/dev/null"}}, {}});
    for (const std::string output : {"/dev/null", "maps/null.wad"}) {
      const RunResult r = RunTarvenIn(dir.path(), {"in.wad", output});
      EXPECT_EQ(r.status, 0) << output << ": " << r.output;
      EXPECT_TRUE(r.output.ends_with("saved PWAD as " + output + "\n")) << r.output;
      EXPECT_TRUE(fs::is_character_file("/dev/null"));
      EXPECT_EQ(Tree(dir.path()), (std::set<std::string>{"maps/", "maps/null.wad -> /dev/null"})) << output;
    }
  }
  for (const std::string output : {"pipe", "maps/link", "link"}) {
    SCOPED_TRACE(output);
    ScratchDir dir;
    Prepare(dir, {{"maps"}, {{"maps/link", "../pipe"}, {"link", "maps/link"}}, {}});
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    // A reader on the FIFO while the map is written; both bounded in time so
    // that a build which replaced the FIFO cannot hang the suite.
    const RunResult r = RunShell("cd " + ShellQuoted(dir.path().string()) + " && { timeout 30 cat pipe > got.wad & } && " +
                                 "timeout 30 " + ShellQuoted(TarvenBinary()) + " in.wad " + ShellQuoted(output) +
                                 " >/dev/null; s=$?; wait; exit $s");
    EXPECT_EQ(r.status, 0) << r.output;
    struct stat st {};
    ASSERT_EQ(lstat((dir / "pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO stays a FIFO";
    EXPECT_EQ(ReadFileBytes(dir / "got.wad"), Reference());
    fs::remove(dir / "got.wad");
    EXPECT_EQ(Tree(dir.path()),
              (std::set<std::string>{"maps/", "maps/link -> ../pipe", "link -> maps/link", "pipe (special)"}));
  }
}

// Replacing is a new file under the old name: another name of the old file
// keeps the old contents.
TEST(OutputPaths, OtherHardLinksKeepTheOldContents) {
  struct Case {
    const char* label;
    Layout setup;
    std::string output, replaced, other;
  };
  const std::vector<Case> cases = {
      {"beside it", {{}, {}, {"out.wad"}}, "out.wad", "out.wad", "keep.wad"},
      {"in another directory", {{"maps"}, {}, {"out.wad"}}, "out.wad", "out.wad", "maps/keep.wad"},
      {"the target of a link", {{"maps"}, {{"out.wad", "maps/real.wad"}}, {"maps/real.wad"}}, "out.wad",
       "maps/real.wad", "keep.wad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    Prepare(dir, c.setup);
    fs::create_hard_link(dir / c.replaced, dir / c.other);
    const RunResult r = RunTarvenIn(dir.path(), {"in.wad", c.output});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ReadFileBytes(dir / c.replaced), Reference());
    EXPECT_EQ(ReadFileBytes(dir / c.other), kOld);
    EXPECT_EQ(fs::hard_link_count(dir / c.other), 1u);
    EXPECT_EQ(fs::hard_link_count(dir / c.replaced), 1u);
  }
}

struct Owned {
  uid_t uid;
  gid_t gid;
  unsigned mode;
};

Owned OwnerOf(const fs::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {0, 0, ~0u};
  return {st.st_uid, st.st_gid, static_cast<unsigned>(st.st_mode & 07777)};
}

// The owner, group and mode of the file replaced, set-id bits included; a
// new file under the umask. Another owner takes root to set up.
TEST(OutputPaths, TheReplacedFileKeepsItsOwnerGroupAndMode) {
  struct Case {
    const char* label;
    bool exists;
    Owned before;       // uid and gid 0 below: the caller's own
    const char* prefix;
    Owned after;
  };
  const uid_t me = geteuid();
  const gid_t group = getegid();
  const bool root = me == 0;
  std::vector<Case> cases = {
      {"own file, group-readable", true, {me, group, 0640}, "", {me, group, 0640}},
      {"own file, set-group-id", true, {me, group, 02750}, "", {me, group, 02750}},
      {"new file, umask 077", false, {}, "umask 077;", {me, group, 0600}},
      {"new file, umask 0", false, {}, "umask 0;", {me, group, 0666}},
      {"new file through a dangling link, umask 022", false, {}, "umask 022; ln -s real.wad link.wad;",
       {me, group, 0644}},
  };
  if (root) {
    cases.push_back({"another user's file", true, {4321, 8765, 0604}, "", {4321, 8765, 0604}});
    cases.push_back({"another user's set-user-id file", true, {4321, 8765, 04755}, "", {4321, 8765, 04755}});
    cases.push_back({"another group only", true, {0, 8765, 0660}, "", {0, 8765, 0660}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    Prepare(dir, {});
    const bool viaLink = std::string(c.prefix).find("link.wad") != std::string::npos;
    const std::string output = viaLink ? "link.wad" : "out.wad";
    const fs::path file = dir / (viaLink ? "real.wad" : "out.wad");
    if (c.exists) {
      WriteFileBytes(file, kOld);
      ASSERT_EQ(chown(file.c_str(), c.before.uid, c.before.gid), 0);
      ASSERT_EQ(chmod(file.c_str(), static_cast<mode_t>(c.before.mode)), 0);
    }
    const RunResult r = RunTarvenIn(dir.path(), {"in.wad", output}, c.prefix);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ReadFileBytes(file), Reference());
    const Owned got = OwnerOf(file);
    EXPECT_EQ(got.uid, c.after.uid);
    EXPECT_EQ(got.gid, c.after.gid);
    EXPECT_EQ(got.mode, c.after.mode) << std::oct << got.mode << " against " << c.after.mode;
  }
}

}  // namespace
}  // namespace tarven::testing
