// A small command-line frame: global help/version options, named commands with aliases and a
// default action that receives the positional words.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "common/errors/error.h"

namespace common::app {

// The action of a command or of the application: takes the positional words left after the
// options and returns the error of the work done.
using Action = std::function<errors::Error(const std::vector<std::string>& args)>;

struct Command {
  std::string Name;
  std::vector<std::string> Aliases;
  std::string Category;
  std::string Usage;
  bool Hidden = false;
  Action Run;
};

struct Application {
  std::string Name;
  std::string Usage;
  std::string Version;
  std::string Compiled;  // compile time as shown on the help page
  std::string Copyright;
  std::vector<Command> Commands;
  Action Default;

  // Reads the options of args (args[0] is the program path) up to the first word that is not an
  // option, then runs the named command or the default action. Help, version and usage errors
  // are written to out. Returns the error of whatever ran, or the usage error.
  errors::Error Run(const std::vector<std::string>& args, std::ostream& out) const;

  // The help page of the application.
  void WriteHelp(std::ostream& out) const;
};

}  // namespace common::app
