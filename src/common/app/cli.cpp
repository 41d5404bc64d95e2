/*
 * Parses a command line, picks one action and renders the help pages as plain text.
 * Application::Run reads the global options first; the words left over then select a command, the
 * built-in help or the default action. A selected command's own options go through the same
 * parser, starting after its name. Usage errors are both written to the output and returned, while
 * the error of an action is just returned. Nothing is kept between calls, since the parse results
 * live in local records.
 */
#include "common/app/cli.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>

namespace common::app {
namespace {

constexpr std::string_view kHelpCommand = "help";
constexpr std::string_view kHelpAlias = "h";

// One boolean option with its long and short names.
struct boolOption {
  std::string_view longName;
  std::string_view shortName;
  std::string_view usage;
};

constexpr boolOption kHelpOption{"help", "h", "show help"};
constexpr boolOption kVersionOption{"version", "v", "print the version"};

// When err is set, rest is still empty and options read before the bad word may already be true,
// so check err before the other fields.
struct parsedOptions {
  bool help = false;
  bool version = false;
  std::vector<std::string> rest;
  errors::Error err;
};

// Boolean option values as the usual parser of the platform takes them.
std::optional<bool> parseBool(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return false;
  }
  // Neither list matches mixed forms such as "tRUE" or an empty text; the caller reports these as
  // a usage error instead of taking them as false.
  return std::nullopt;
}

// Reads options from words up to the first word that is not one ("--" ends the options and is
// dropped; "-" alone is a word). Only the given options are known.
parsedOptions parseOptions(const std::vector<std::string>& words, std::size_t from,
                           bool withVersion) {
  parsedOptions parsed;
  std::size_t i = from;
  for (; i < words.size(); ++i) {
    const std::string& word = words[i];
    // The size test comes first so that word[0] and word[1] can be read for any word, including an
    // empty one.
    if (word.size() < 2 || word[0] != '-') break;
    std::size_t dashes = 1;
    if (word[1] == '-') {
      dashes = 2;
      if (word.size() == 2) {
        // Steps past "--" so that rest begins after it: {"app", "--", "-v"} leaves "-v" as a
        // positional word.
        ++i;
        break;
      }
    }
    std::string_view name = std::string_view(word).substr(dashes);
    // Rejects words such as "---x" and "-=1", where no name follows the dashes.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      parsed.err = errors::New("bad flag syntax: " + word);
      return parsed;
    }
    std::optional<std::string_view> value;
    // The first character is known not to be '=', so the search starts at 1. "--help=false" splits
    // into "help" and "false", while "--help=" yields a present but empty value, which fails in
    // parseBool.
    if (auto eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    bool* target = nullptr;
    // The number of dashes plays no part here, so "-help" and "--h" are accepted too. Short names
    // cannot be joined: "-hv" is looked up as one name and is not defined.
    if (name == kHelpOption.longName || name == kHelpOption.shortName) {
      target = &parsed.help;
    } else if (withVersion &&
               (name == kVersionOption.longName || name == kVersionOption.shortName)) {
      target = &parsed.version;
    } else {
      parsed.err = errors::New("flag provided but not defined: -" + std::string(name));
      return parsed;
    }
    // An option without '=' means true and does not consume the next word: "-h false" sets help
    // and leaves "false" in rest.
    if (!value) {
      *target = true;
      continue;
    }
    auto b = parseBool(*value);
    if (!b) {
      parsed.err = errors::New("invalid boolean value \"" + std::string(*value) + "\" for -" +
                               std::string(name) + ": parse error");
      return parsed;
    }
    *target = *b;
  }
  // With an empty words and from = 1 the loop never runs and i stays 1, past the end; the min
  // keeps the iterator inside the range.
  parsed.rest.assign(words.begin() + static_cast<std::ptrdiff_t>(std::min(i, words.size())),
                     words.end());
  return parsed;
}

// Matches exactly, including case, against the name and the aliases.
bool named(const Command& cmd, std::string_view word) {
  return cmd.Name == word ||
         std::find(cmd.Aliases.begin(), cmd.Aliases.end(), word) != cmd.Aliases.end();
}

// "Name, alias" with aliases that repeat the name left out.
std::string namesOf(const Command& cmd) {
  std::string names = cmd.Name;
  for (const auto& alias : cmd.Aliases) {
    if (alias != cmd.Name) names += ", " + alias;
  }
  return names;
}

void writeOption(std::ostream& out, const boolOption& option) {
  std::string names = "--" + std::string(option.longName) + ", -" + std::string(option.shortName);
  // Pads the names to 16 columns: "--help, -h" has 10 characters and gets 6 spaces. The comparison
  // also keeps the unsigned subtraction from wrapping, and longer names still get one space.
  out << "   " << names << std::string(names.size() < 16 ? 16 - names.size() : 1, ' ')
      << option.usage << "\n";
}

void writeCommandHelp(const Application& app, const Command& cmd, std::ostream& out) {
  out << "NAME:\n   " << app.Name << " " << cmd.Name << " - " << cmd.Usage << "\n\n";
  out << "USAGE:\n   " << app.Name << " " << cmd.Name << " [arguments...]\n\n";
  if (!cmd.Category.empty()) out << "CATEGORY:\n   " << cmd.Category << "\n\n";
  out << "OPTIONS:\n";
  // Help is the one option listed because Run parses a command's options with withVersion false.
  writeOption(out, kHelpOption);
}

}  // namespace

void Application::WriteHelp(std::ostream& out) const {
  out << "NAME:\n   " << Name << " - " << Usage << "\n\n";
  out << "USAGE:\n   " << Name << " [options] [command] [arguments...]\n\n";
  out << "VERSION:\n   " << Version << "\n\n";
  out << "COMPILED:\n   " << Compiled << "\n\n";

  // Commands without a category first, then one block per category in order of appearance.
  std::vector<std::string> categories;
  for (const auto& cmd : Commands) {
    // Hidden commands are skipped here as well, so a category holding nothing else gets no
    // heading.
    if (!cmd.Hidden && !cmd.Category.empty() &&
        std::find(categories.begin(), categories.end(), cmd.Category) == categories.end()) {
      categories.push_back(cmd.Category);
    }
  }
  out << "COMMANDS:\n";
  out << "   " << kHelpCommand << ", " << kHelpAlias
      << "  show the list of commands or the help of one command\n";
  for (const auto& cmd : Commands) {
    if (!cmd.Hidden && cmd.Category.empty())
      out << "   " << namesOf(cmd) << "  " << cmd.Usage << "\n";
  }
  for (const auto& category : categories) {
    out << "\n   " << category << ":\n";
    for (const auto& cmd : Commands) {
      if (!cmd.Hidden && cmd.Category == category) {
        out << "     " << namesOf(cmd) << "  " << cmd.Usage << "\n";
      }
    }
  }
  out << "\nOPTIONS:\n";
  writeOption(out, kHelpOption);
  writeOption(out, kVersionOption);
  out << "\nCOPYRIGHT:\n   " << Copyright << "\n";
}

errors::Error Application::Run(const std::vector<std::string>& args, std::ostream& out) const {
  parsedOptions global = parseOptions(args, 1, true);
  // Errors are tested before help, so "-h --other" ends as a usage error although help was already
  // set.
  if (global.err) {
    out << "Incorrect usage: " << global.err->Error() << "\n\n";
    WriteHelp(out);
    return global.err;
  }
  // Help wins over version when both are given, and either one ends the run before a command is
  // looked up.
  if (global.help) {
    WriteHelp(out);
    return nullptr;
  }
  if (global.version) {
    out << Name << " version " << Version << "\n";
    return nullptr;
  }

  if (!global.rest.empty()) {
    const std::string& first = global.rest.front();
    // Commands are searched before the built-in help, so a command named "help" or "h" would
    // replace it. The first match in list order wins.
    for (const auto& cmd : Commands) {
      if (!named(cmd, first)) continue;
      // Index 0 of rest is the command's name. The version option is unknown at this point, so
      // "-v" after a command is a usage error unless "--" precedes it.
      parsedOptions own = parseOptions(global.rest, 1, false);
      if (own.err) {
        out << "Incorrect usage: " << own.err->Error() << "\n\n";
        writeCommandHelp(*this, cmd, out);
        return own.err;
      }
      if (own.help) {
        writeCommandHelp(*this, cmd, out);
        return nullptr;
      }
      return cmd.Run ? cmd.Run(own.rest) : nullptr;
    }
    if (first == kHelpCommand || first == kHelpAlias) {
      if (global.rest.size() < 2) {
        WriteHelp(out);
        return nullptr;
      }
      // Hidden commands are found here too; hiding affects the list of commands, not running them
      // or asking for their help.
      for (const auto& cmd : Commands) {
        if (named(cmd, global.rest[1])) {
          writeCommandHelp(*this, cmd, out);
          return nullptr;
        }
      }
      auto err = errors::New("No help topic for '" + global.rest[1] + "'");
      out << err->Error() << "\n";
      return err;
    }
  }
  // An unknown first word is not an error: the default action receives it together with the words
  // after it.
  return Default ? Default(global.rest) : nullptr;
}

}  // namespace common::app
