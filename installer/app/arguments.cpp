#include "installer/app/arguments.h"

#include "installer/base/utf8.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace velmora {

namespace {

using Mode = Arguments::Mode;

/// The modes an option belongs to, one bit each.
constexpr unsigned bit(Mode mode)
{
    return 1u << static_cast<unsigned>(mode);
}

/// One row of the command line: a new option is a new row here.
struct Option {
    std::string_view name;
    /// The value's name in the usage; empty for a switch.
    std::string_view value;
    /// The value may be left out: then the next argument is taken only when it is no option.
    bool value_optional;
    std::string_view help;
    /// The mode a mode option chooses; none for the others.
    std::optional<Mode> chooses;
    /// The modes the option may stand in.
    unsigned belongs_to;
    void (*apply)(Arguments&, std::string_view value);
};

constexpr Option options[] = {
    {"--unattended", "", false, "install without a window; the exit status tells how it went", Mode::unattended,
     bit(Mode::unattended), [](Arguments&, std::string_view) {}},
    {"--folder", "PATH", false, "install into PATH instead of the default folder", std::nullopt, bit(Mode::unattended),
     [](Arguments& a, std::string_view value) { a.folder = path_from_utf8(value); }},
    {"--no-shortcuts", "", false, "make no shortcuts", std::nullopt, bit(Mode::unattended),
     [](Arguments& a, std::string_view) { a.shortcuts = false; }},
    {"--launch", "", false, "start the updater once the install has succeeded", std::nullopt, bit(Mode::unattended),
     [](Arguments& a, std::string_view) { a.launch = true; }},
    {"--json", "", false, "write one JSON object per line instead of the plain log", std::nullopt,
     bit(Mode::unattended), [](Arguments& a, std::string_view) { a.json = true; }},
    {"--uninstall", "FOLDER", true,
     "remove the launcher from FOLDER (default: the folder this copy stands in, else the default folder)",
     Mode::uninstall, bit(Mode::uninstall),
     [](Arguments& a, std::string_view value) {
         if (!value.empty())
             a.folder = path_from_utf8(value);
     }},
    {"--quiet", "", false, "remove without the window", std::nullopt, bit(Mode::uninstall),
     [](Arguments& a, std::string_view) { a.quiet = true; }},
    {"--player-files", "", false, "also remove the player's own files in the folder", std::nullopt,
     bit(Mode::uninstall), [](Arguments& a, std::string_view) { a.player_files = true; }},
    {"--help", "", false, "show this text", Mode::help, bit(Mode::help), [](Arguments&, std::string_view) {}},
};

const Option* find_option(std::string_view name)
{
    for (const Option& option : options) {
        if (option.name == name)
            return &option;
    }
    return nullptr;
}

// "--unattended": the mode options an option may go with, named for a problem.
std::string modes_of(const Option& option)
{
    std::string names;
    for (const Option& mode_option : options) {
        if (mode_option.chooses && (option.belongs_to & bit(*mode_option.chooses)) != 0)
            names += (names.empty() ? "" : " or ") + std::string(mode_option.name);
    }
    return names;
}

ParsedArguments problem(std::string text)
{
    return ParsedArguments{std::nullopt, std::move(text)};
}

}  // namespace

ParsedArguments parse_arguments(const std::vector<std::string>& arguments)
{
    Arguments result;
    std::set<std::string_view> seen;
    std::optional<Mode> mode;
    // Applied once the mode is known, since the mode may come last.
    std::vector<std::pair<const Option*, std::string>> given;
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        const std::string& argument = *it;
        const std::size_t equals = argument.find('=');
        const std::string_view name = std::string_view(argument).substr(0, equals);
        const Option* option = name.starts_with("--") ? find_option(name) : nullptr;
        if (option == nullptr)
            return problem("unknown argument: " + argument);
        if (!seen.insert(option->name).second)
            return problem("given twice: " + std::string(option->name));
        std::string value;
        bool value_given = false;
        if (option->value.empty()) {
            if (equals != std::string::npos)
                return problem(std::string(option->name) + " takes no value");
        } else if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
            value_given = true;
        } else if (std::next(it) != arguments.end() && !(option->value_optional && std::next(it)->starts_with("--"))) {
            value = *++it;
            value_given = true;
        } else if (!option->value_optional) {
            return problem(std::string(option->name) + " needs a " + std::string(option->value));
        }
        // An empty value is a script's empty variable, never a wish for the default: "--uninstall
        // $DIR" with DIR unset must not remove the default install.
        if (value_given && value.empty())
            return problem(std::string(option->name) + " needs a " + std::string(option->value));
        if (option->chooses) {
            if (mode)
                return problem(std::string(option->name) + " cannot go with another mode");
            mode = option->chooses;
        }
        given.emplace_back(option, std::move(value));
    }
    result.mode = mode.value_or(Mode::window);
    for (const auto& [option, value] : given) {
        if ((option->belongs_to & bit(result.mode)) == 0)
            return problem(std::string(option->name) + " goes only with " + modes_of(*option));
        option->apply(result, value);
    }
    return ParsedArguments{result, {}};
}

std::string usage_text()
{
    std::string text = "Usage: velmora-installer                    opens the installer window\n"
                       "       velmora-installer --unattended [--folder PATH] [--no-shortcuts] [--launch] [--json]\n"
                       "       velmora-installer --uninstall [FOLDER] [--quiet] [--player-files]\n";
    for (const Option& option : options) {
        std::string left = "  " + std::string(option.name);
        if (!option.value.empty())
            left += option.value_optional ? " [" + std::string(option.value) + "]" : " " + std::string(option.value);
        left.resize(std::max<std::size_t>(left.size() + 1, 22), ' ');
        text += left + std::string(option.help) + "\n";
    }
    text += "Exit status: 0 installed or up to date, 1 some files failed, 2 bad arguments, 3 the server could not\n"
            "be reached, 4 the release was refused, 5 the install folder could not be used, 130/143 stopped by\n"
            "Ctrl-C or a termination request. --uninstall --quiet: 0 removed, 1 something could not be removed,\n"
            "5 another installer works on the folder.\n";
    return text;
}

}  // namespace velmora
