/*
 * Turns the argument list into a CommandLine by a table-driven scan. Each leading argument that
 * starts with a dash is looked up, paired with its value where it takes one, and applied to the
 * result in order, so a repeated --map, --jobs, --output or --reject replaces the earlier one. The
 * arguments after the options are the input and an optional output. A wrong command line comes
 * back as a value: the first error found ends the scan and gives a fresh result that holds only
 * the error.
 */
#include "driver/command_line.h"

#include <cctype>
#include <optional>

#include "common/console.h"

namespace tarven {

namespace {

constexpr unsigned kMaxJobs = 1024;

// Apply switches on shortName, also for an option given by its long name, so a new row needs a
// case there and a key no other row has.
struct OptionSpec {
  char shortName;
  const char* longName;
  bool takesValue;
};

constexpr OptionSpec kOptions[] = {
    {'h', "help", false},     {'V', "version", false}, {'m', "map", true},      {'a', "all", false},
    {'j', "jobs", true},      {'q', "quiet", false},   {'x', "extended", false}, {'d', "by-direction", false},
    {'z', "compress", false}, {'o', "output", true},  {'g', "gl", false},
    {'\0', "reject", true},  // no short letter
};

// A '\0' letter means search by long name, which must match in full: "--out" does not find
// "output".
const OptionSpec* FindOption(char shortName, const std::string& longName) {
  for (const OptionSpec& o : kOptions) {
    if (shortName != '\0' ? o.shortName == shortName : longName == o.longName) return &o;
  }
  return nullptr;
}

// Digits only, leading zeros allowed; stops as soon as the value passes the
// largest count, so no length of digits can wrap it.
std::optional<unsigned> ParseJobs(const std::string& text) {
  if (text.empty()) return std::nullopt;
  unsigned n = 0;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
    // n is at most 1024 here, so the result is at most 10249 and fits.
    n = n * 10 + static_cast<unsigned>(c - '0');
    if (n > kMaxJobs) return std::nullopt;
  }
  // Zero gets this far, as "0" or "000", and is refused: a thread count of 0 would mean every CPU.
  if (n < 1 || n > kMaxJobs) return std::nullopt;
  return n;
}

std::optional<RejectMode> ParseRejectMode(const std::string& text) {
  if (text == "zero") return RejectMode::kZero;
  if (text == "keep") return RejectMode::kKeep;
  if (text == "build") return RejectMode::kBuild;
  return std::nullopt;
}

// Applies one option; returns an error text, empty when it is sound.
std::string Apply(const OptionSpec& o, const std::string& value, CommandLine& cl) {
  switch (o.shortName) {
    case 'h': cl.action = CommandLine::Action::kHelp; break;
    case 'V':
      // Help wins in either order: "-V -h" and "-h -V" both show it.
      if (cl.action != CommandLine::Action::kHelp) cl.action = CommandLine::Action::kVersion;
      break;
    case 'm': {
      // An empty name must not pass, since an empty cl.map selects the first map.
      if (value.empty() || value.size() > 8) return Format("map name '%s' must be 1 to 8 characters", value.c_str());
      cl.map.clear();
      for (char c : value) cl.map.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
      break;
    }
    case 'a': cl.all = true; break;
    case 'j': {
      const auto n = ParseJobs(value);
      if (!n) return Format("--jobs needs a whole number from 1 to %u, not '%s'", kMaxJobs, value.c_str());
      cl.build.threads = *n;
      break;
    }
    case 'q': cl.quiet = true; break;
    case 'x': cl.build.forceExtended = true; break;
    case 'd': cl.build.byDirection = true; break;
    case 'z': cl.build.compress = true; break;
    case 'o':
      // Like --map and --jobs, a second -o replaces the first.
      if (value.empty()) return "the output file name given to -o, --output is empty";
      cl.output = value;
      break;
    case 'g': cl.build.glNodes = true; break;
    case '\0': {
      const auto mode = ParseRejectMode(value);
      if (!mode) return Format("--reject needs zero, keep or build, not '%s'", value.c_str());
      cl.build.reject = *mode;
      break;
    }
  }
  return {};
}

// Starts from a new CommandLine, so options applied before the error leave no trace.
CommandLine Failed(std::string error) {
  CommandLine cl;
  cl.action = CommandLine::Action::kError;
  cl.error = std::move(error);
  return cl;
}

}  // namespace

CommandLine ParseCommandLine(std::span<const std::string> args, BuildOptions defaults) {
  CommandLine cl;
  cl.build = defaults;
  if (args.empty()) {
    cl.action = CommandLine::Action::kUsage;
    return cl;
  }
  bool anyOption = false;
  bool outputOption = false;
  size_t i = 1;
  // A lone "-" enters the loop too and is refused as unknown, as neither branch looks it up.
  while (i < args.size() && args[i].size() > 0 && args[i][0] == '-') {
    const std::string& arg = args[i++];
    anyOption = true;
    if (arg == "--") break;
    const OptionSpec* o = nullptr;
    std::optional<std::string> value;  // given in the same argument
    std::string shown = arg;
    if (arg.starts_with("--")) {
      // Only the first '=' splits: "--output=a=b.wad" gives the name "output" and the value
      // "a=b.wad".
      const size_t eq = arg.find('=');
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      if (eq != std::string::npos) value = arg.substr(eq + 1);
      o = FindOption('\0', name);
      shown = "--" + name;
    } else if (arg.size() >= 2) {
      o = FindOption(arg[1], {});
      // The rest of the argument is the value, so "-j4" works, while "-qx" fails because -q takes
      // none.
      if (arg.size() > 2) value = arg.substr(2);
      shown = arg.substr(0, 2);
    }
    if (o == nullptr) return Failed(Format("unknown option '%s'", arg.c_str()));
    if (!o->takesValue && value) return Failed(Format("option '%s' takes no value", shown.c_str()));
    if (o->takesValue && !value) {
      if (i == args.size()) return Failed(Format("option '%s' needs a value", shown.c_str()));
      // The next argument is taken whatever it looks like: "-o -q" names the output "-q".
      value = args[i++];
    }
    const std::string error = Apply(*o, value.value_or(""), cl);
    if (!error.empty()) return Failed(error);
    outputOption = outputOption || o->shortName == 'o';
  }
  // Reached only when every option was sound; file names are not checked for these two.
  if (cl.action == CommandLine::Action::kHelp || cl.action == CommandLine::Action::kVersion) return cl;
  if (cl.all && !cl.map.empty()) return Failed("--all and --map cannot go together");
  const size_t files = args.size() - i;
  if (files < 1 || files > 2) {
    if (!anyOption) {
      cl.action = CommandLine::Action::kUsage;
      return cl;
    }
    return Failed(files < 1 ? "no input WAD named" : "too many file names: give the input WAD and at most one output");
  }
  // cl.output has a default, so only the flag tells whether -o was given.
  if (files == 2 && outputOption) return Failed("the output is named twice: give it with -o or after the input, not both");
  cl.input = args[i];
  if (files == 2) cl.output = args[i + 1];
  return cl;
}

}  // namespace tarven
