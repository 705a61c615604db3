// Runs the Windows side of the installer for real (under Wine in CI): the home folder, the
// DPI call, atomic writes, confined extraction and a shortcut made through "WScript.Shell".
#include "installer/platform/dpi_awareness.h"
#include "installer/platform/file_system_root.h"
#include "installer/files/atomic_file.h"
#include "installer/files/confined_tree.h"
#include "installer/files/file_identity.h"
#include "installer/files/file_reader.h"
#include "installer/files/folder_lock.h"
#include "installer/files/install_folder.h"
#include "installer/base/server_path.h"
#include "installer/engine/shell_facilities.h"
#include "installer/engine/shortcuts.h"
#include "installer/platform/home_directory.h"
#include "installer/platform/log_folder.h"
#include "installer/base/log.h"
#include "installer/app/log_file.h"
#include "installer/platform/long_path.h"
#include "installer/platform/uninstall_entry.h"
#include "installer/server/system_proxy.h"

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

int passed = 0;
int failed = 0;

void check(bool ok, const std::string& what)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    (ok ? passed : failed)++;
}

std::string read_all(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

velmora::ContentSource text(const std::string& content)
{
    return [content, done = false](std::string_view& chunk, std::int64_t& offset, std::string&) mutable {
        chunk = done ? std::string_view() : std::string_view(content);
        offset = 0;
        done = true;
        return true;
    };
}

void check_files(const std::filesystem::path& work)
{
    const velmora::InstallFolder folder(work);
    check(!folder.open_error(), "InstallFolder opens its root");
    {
        velmora::AtomicFile file(folder, {"atomic.bin"});
        check(file.is_open() && file.write("first") && file.commit(), "AtomicFile writes a new file");
    }
    {
        velmora::AtomicFile file(folder, {"atomic.bin"});
        file.write("torn");
    }
    check(read_all(work / "atomic.bin") == "first", "AtomicFile without commit leaves the old file");
    check(!std::filesystem::exists(work / ".atomic.bin.part"), "AtomicFile leaves no temporary file");
    {
        std::ofstream(work / ".debris.bin.part") << "left by a killed run";
        velmora::AtomicFile file(folder, {"debris.bin"});
        check(file.is_open() && file.write("whole") && file.commit() && read_all(work / "debris.bin") == "whole",
              "AtomicFile replaces debris of an earlier run");
    }
    // A file another program holds for a moment (a scanner, the indexer) is replaced and
    // removed once it is let go, not given up on at the first refusal.
    {
        const auto held = work / "held.bin";
        std::ofstream(held) << "old";
        HANDLE holder = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        check(holder != INVALID_HANDLE_VALUE, "a file can be held exclusively");
        const ULONGLONG start = GetTickCount64();
        std::thread release([holder] {
            Sleep(1200);
            CloseHandle(holder);
        });
        velmora::AtomicFile file(folder, {"held.bin"});
        const bool replaced = file.is_open() && file.write("new") && file.commit();
        const ULONGLONG waited = GetTickCount64() - start;
        release.join();
        check(replaced && read_all(held) == "new", "AtomicFile replaces a file held for a moment");
        check(waited >= 1000, "the replacement waited for the holder (" + std::to_string(waited) + " ms)");

        HANDLE again = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        std::thread let_go([again] {
            Sleep(800);
            CloseHandle(again);
        });
        const auto removal = folder.remove_file({"held.bin"});
        let_go.join();
        check(!removal && !std::filesystem::exists(held), "a held file is removed once it is let go");
    }
    // A part kept by an earlier run is read back and then continued, as a download does it.
    {
        std::ofstream(work / ".kept.bin.part", std::ios::binary) << "first half ";
        const ULONGLONG start = GetTickCount64();
        std::string kept;
        {
            velmora::FileReader part(folder, {".kept.bin.part"});
            std::string_view piece;
            while (part.is_open() && part.read(piece) && !piece.empty())
                kept.append(piece);
        }
        velmora::AtomicFile continued(folder, {"kept.bin"}, velmora::AtomicFile::ContinueKept{});
        check(kept == "first half " && continued.is_open() && continued.kept_size() == 11,
              "a kept part is read back and opened again to be continued");
        check(continued.write("second half") && continued.commit() && read_all(work / "kept.bin") == "first half second half",
              "a continued part is put in place whole");
        check(GetTickCount64() - start < 1000, "continuing a kept part waits for nothing");
    }
    // A kept part with a second name would carry the appended bytes into the file that
    // name belongs to; it is refused, and the other file keeps what it held.
    {
        std::ofstream(work / ".linked.bin.part", std::ios::binary) << "first half ";
        const auto other = work / "other-name.bin";
        check(CreateHardLinkW(other.c_str(), (work / ".linked.bin.part").c_str(), nullptr) != 0,
              "a second name is given to a kept part");
        {
            velmora::AtomicFile continued(folder, {"linked.bin"}, velmora::AtomicFile::ContinueKept{});
            check(!continued.is_open(), "a kept part with a second name is not continued");
        }
        check(read_all(other) == "first half " && read_all(work / ".linked.bin.part") == "first half "
                  && !std::filesystem::exists(work / "linked.bin"),
              "the refused part and its other name are left as they were");
        check(DeleteFileW(other.c_str()) != 0, "the second name is removed");
        velmora::AtomicFile continued(folder, {"linked.bin"}, velmora::AtomicFile::ContinueKept{});
        check(continued.is_open() && continued.kept_size() == 11 && continued.write("second half")
                  && continued.commit() && read_all(work / "linked.bin") == "first half second half",
              "the same part, once it has one name, is continued");
    }
    velmora::FileReader reader(folder, {"atomic.bin"});
    std::string_view block;
    check(reader.is_open() && reader.read(block) && block == "first", "FileReader reads the file");
    velmora::FileReader missing(folder, {"nothing-here"});
    check(!missing.is_open() && missing.missing(), "FileReader tells a missing file");

    // The path rules refuse drives and streams on this profile; the folder refuses them too.
    const velmora::Profile nt{"nt"};
    for (const std::string name : {"a/Z:escaped.txt", "/Z:escaped-zip.txt", "a/Z:escaped-dir/inner.txt", "C:x",
                                   "file.txt:stream", "..\\escaped"})
        check(!velmora::server_path(nt, name), "the path rules refuse " + name);
    check(velmora::server_path(nt, "sub\\x") == velmora::FolderPath{"sub", "x"}, "a backslash separates");
    check(!folder.open_file({"Z:escaped.txt"}).ok() && !folder.open_folder({"a", "Z:escaped-dir"}, true).ok(),
          "InstallFolder refuses a component with a drive");
    check(!std::filesystem::exists("Z:escaped.txt") && !std::filesystem::exists("Z:escaped-dir"),
          "nothing lands on drive Z:");

    velmora::ConfinedTree tree(folder);
    check(!tree.open_error(), "ConfinedTree opens its root");
    check(!tree.write_file({"jdk", "bin", "java.exe"}, text("MZ"), std::nullopt, velmora::FileTime{1700000000, 0}),
          "ConfinedTree writes a file with its folders");
    check(read_all(work / "jdk" / "bin" / "java.exe") == "MZ", "the file holds its content");
    check(tree.write_file({"..", "escaped"}, text("x"), std::nullopt, std::nullopt).has_value()
              && !std::filesystem::exists(work.parent_path() / "escaped"),
          "ConfinedTree refuses a parent escape");
    check(tree.write_file({"a", "Z:escaped.txt"}, text("x"), std::nullopt, std::nullopt).has_value(),
          "ConfinedTree refuses a component with a drive");
    check(tree.make_symlink({"link"}, "C:\\Windows").has_value(), "ConfinedTree refuses an absolute link");

    // Device names open devices wherever they stand, and Windows drops trailing dots and
    // spaces ("a." would write "a"); a NUL byte ends the name early.
    const std::vector<velmora::FolderPath> unsafe = {
        {"CON"}, {"sub", "nul.txt"}, {"Aux"}, {"com1"}, {"LPT9.log"}, {"prn .txt"}, {"CONOUT$"},
        {"plain."}, {"plain "}, {"dir.", "x"}, {std::string("pla\0in", 6)}, {"x<y"}, {"x?"}};
    for (const auto& path : unsafe) {
        const std::string shown = velmora::joined(path);
        check(tree.write_file(path, text("device"), std::nullopt, std::nullopt).has_value(),
              "ConfinedTree refuses " + shown);
        velmora::AtomicFile file(folder, path);
        check(!(file.is_open() && file.write("device") && file.commit()), "AtomicFile refuses " + shown);
        check(!folder.open_file(path).ok(), "InstallFolder refuses to open " + shown);
        check(!velmora::server_path(nt, shown), "the path rules refuse " + shown);
    }
    check(!std::filesystem::exists(work / "plain") && !std::filesystem::exists(work / "sub")
              && !std::filesystem::exists(work / "dir"),
          "no shortened name was written");
    check(!std::filesystem::exists(work / "pla"), "a NUL byte ends no name early");
}

// One installer at a time per folder: a second open of the lock is refused while the first
// is held, and a link at the installer's own folder is never followed to lock elsewhere.
void check_folder_lock(const std::filesystem::path& work)
{
    const velmora::InstallFolder folder(work);
    {
        const velmora::FolderLock first(folder);
        check(first.held(), "the install folder is locked " + first.error());
        const velmora::FolderLock second(folder);
        check(!second.held() && second.held_elsewhere(), "a second lock on the folder is refused: " + second.error());
    }
    const velmora::FolderLock again(folder);
    check(again.held(), "the folder is locked again once the first holder has gone " + again.error());

    const auto linked = work / "linked-install";
    const auto elsewhere = work / "elsewhere";
    std::filesystem::create_directories(linked);
    std::filesystem::create_directories(elsewhere);
    // Some systems (Wine) report a link made that is not there: only one that stands is tried.
    const auto link = linked / velmora::FolderLock::private_folder;
    CreateSymbolicLinkW(link.c_str(), elsewhere.c_str(),
                        SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const DWORD attributes = GetFileAttributesW(link.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        std::printf("skip a link at the private folder: this system makes none\n");
        return;
    }
    const velmora::InstallFolder linked_folder(linked);
    const velmora::FolderLock through_link(linked_folder);
    check(!through_link.held() && !through_link.held_elsewhere() && std::filesystem::is_empty(elsewhere),
          "a link at the private folder is not followed: " + through_link.error());
}

void check_shortcut(const std::filesystem::path& work)
{
    const auto failure_of = [](const auto& result) { return result ? std::string() : result.failure().text(); };
    auto facilities = velmora::system_shell_facilities();
    const auto unloaded = facilities->load();
    check(!unloaded, "COM initialises: " + (unloaded ? unloaded->text() : std::string()));
    const auto desktop = facilities->desktop_folder();
    check(desktop.ok(), "desktop folder look-up " + failure_of(desktop));
    const auto start_menu = facilities->start_menu_folder();
    check(start_menu.ok(), "start-menu folder look-up " + failure_of(start_menu));
    const auto shell = facilities->create_automation();
    check(shell.ok(), "WScript.Shell is created " + failure_of(shell));
    if (!desktop || !shell)
        return;

    const std::filesystem::path link = *desktop / "Velmora Launcher.lnk";
    std::filesystem::remove(link);
    const auto made = (*shell)->create_shortcut(link);
    check(made.ok(), "CreateShortCut " + failure_of(made));
    if (!made)
        return;
    velmora::ShellShortcut* shortcut = made->get();
    const std::wstring target = (work / "updater.exe").wstring();
    check(!shortcut->set_property("Targetpath", target), "Targetpath is set");
    check(!shortcut->set_property("WorkingDirectory", work.wstring()), "WorkingDirectory is set");
    // The installer sends the target alone, as Windows accepts; Wine's object wants an icon index.
    // The installer sets the bare target; where the shell wants an index, index 0 is added.
    check(!shortcut->set_property("IconLocation", target), "IconLocation is set from the bare target");
    check(!shortcut->save(), "save succeeds");
    const std::string bytes = read_all(link);
    check(bytes.size() > 4 && bytes.compare(0, 4, std::string("\x4c\0\0\0", 4)) == 0,
          "a shell link file stands on the desktop: " + link.string());
    std::filesystem::remove(link);
}

// Removes a folder and everything in it through the extended-length form; the standard
// library's remove_all loses its way past 260 characters.
void remove_tree(const std::wstring& folder)
{
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = folder + L"\\" + name;
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                remove_tree(path);
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

// An install folder and archive members whose full path passes 260 characters, as a player who
// chose a deep folder meets them: every call goes through the extended-length form.
void check_long_paths(const std::filesystem::path& work)
{
    std::filesystem::path deep = work;
    for (int i = 0; deep.wstring().size() < 300; ++i)
        deep /= L"a-rather-long-folder-name-" + std::to_wstring(i);
    const std::wstring literal = velmora::extended_length_path(deep.wstring());
    std::filesystem::create_directories(literal);
    const velmora::InstallFolder folder(deep);
    check(!folder.open_error(), "an install folder of " + std::to_string(deep.wstring().size()) + " characters opens");
    {
        velmora::AtomicFile file(folder, {"updater.exe"});
        check(file.is_open() && file.write("MZ") && file.commit(), "AtomicFile writes past 260 characters");
    }
    {
        velmora::FileReader reader(folder, {"updater.exe"});
        std::string_view block;
        check(reader.is_open() && reader.read(block) && block == "MZ", "FileReader reads past 260 characters");
    }
    velmora::ConfinedTree tree(folder);
    const velmora::TreePath member = {"jdk-21.0.8-full", "legal", "jdk.internal.vm.compiler.management", "LICENSE"};
    check(!tree.write_file(member, text("GPL"), std::nullopt, velmora::FileTime{1700000000, 0}),
          "an archive member is unpacked past 260 characters");
    const std::wstring member_path = literal + L"\\jdk-21.0.8-full\\legal\\jdk.internal.vm.compiler.management\\LICENSE";
    check(GetFileAttributesW(member_path.c_str()) != INVALID_FILE_ATTRIBUTES, "the member stands where it belongs");
    check(!folder.remove_file({"updater.exe"}) && !std::filesystem::exists(literal + L"\\updater.exe"),
          "a file past 260 characters is removed");
    remove_tree(velmora::extended_length_path((work / L"a-rather-long-folder-name-0").wstring()));
}

// Internet Options keep the current user's proxy settings in one binary value: a version
// (0x46), a counter, flags (1 direct, 2 a named proxy, 4 a script, 8 detection), then
// length-prefixed texts: the proxy list, the bypass list and the script's address.
std::string connection_settings(std::uint32_t flags, const std::string& proxy, const std::string& bypass,
                                const std::string& script)
{
    std::string blob;
    const auto number = [&](std::uint32_t value) { blob.append(reinterpret_cast<const char*>(&value), 4); };
    const auto text = [&](const std::string& value) {
        number(static_cast<std::uint32_t>(value.size()));
        blob += value;
    };
    number(0x46);
    number(1);
    number(flags);
    text(proxy);
    text(bypass);
    text(script);
    blob.append(32, '\0');
    return blob;
}

void check_system_proxy()
{
    HKEY key = nullptr;
    const wchar_t* path = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        check(false, "the proxy settings key opens");
        return;
    }
    const auto set = [&](const std::string& blob) {
        RegSetValueExW(key, L"DefaultConnectionSettings", 0, REG_BINARY, reinterpret_cast<const BYTE*>(blob.data()),
                       static_cast<DWORD>(blob.size()));
    };
    set(connection_settings(1, "", "", ""));
    check(!velmora::system_proxy_for("https://dist.example.net/updater.json"), "no proxy set: a direct connection");
    set(connection_settings(3, "127.0.0.1:3128", "<local>;*.intranet.example", ""));
    const auto proxy = velmora::system_proxy_for("https://dist.example.net/updater.json");
    check(proxy == std::optional<std::string>("http://127.0.0.1:3128"),
          "the static proxy of Internet Options is used: " + proxy.value_or("none"));
    check(!velmora::system_proxy_for("https://files.intranet.example/a") && !velmora::system_proxy_for("https://gate/a"),
          "hosts on the bypass list connect directly");
    set(connection_settings(3, "http=127.0.0.1:80;https=127.0.0.1:8443", "", ""));
    check(velmora::system_proxy_for("https://dist.example.net/") == std::optional<std::string>("http://127.0.0.1:8443"),
          "a list per scheme gives the https proxy");
    set(connection_settings(3, "127.0.0.1", "", ""));
    const auto portless = velmora::system_proxy_for("https://dist.example.net/");
    check(portless == std::optional<std::string>("http://127.0.0.1:80"),
          "a proxy without a port is on port 80: " + portless.value_or("none"));
    set(connection_settings(3, "socks=127.0.0.1:1081", "", ""));
    const auto socks = velmora::system_proxy_for("https://dist.example.net/");
    check(socks == std::optional<std::string>("socks4://127.0.0.1:1081"),
          "a SOCKS proxy alone is used as one: " + socks.value_or("none"));
    RegDeleteValueW(key, L"DefaultConnectionSettings");
    RegCloseKey(key);
}

// The run's log goes to %LOCALAPPDATA%\velmora-installer\logs, in a new file of its own with the lines
// and their times, and only the last ten stay.
void check_log_file(const std::filesystem::path& work)
{
    const auto folder = velmora::log_folder(velmora::home_directory());
    wchar_t local[MAX_PATH] = {};
    GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH);
    check(folder && *folder == std::filesystem::path(local) / L"velmora-installer" / L"logs",
          "log folder: " + (folder ? velmora::render(*folder) : std::string("none")));
    const auto logs = work / L"logs";
    std::filesystem::create_directories(logs);
    for (int day = 1; day <= 11; ++day)
        std::ofstream(logs / ("installer-202611" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "-000000-000.log"));
    velmora::LogFile file = velmora::LogFile::open_new(logs, std::chrono::system_clock::now());
    check(file.is_open(), "a log file is made: " + file.reason());
    {
        const velmora::LogCopy copy(file.stream());
        velmora::debug_print("Download path: C:\\Игры\\velmora via http://user:secret@proxy:3128");
    }
    std::fflush(file.stream());
    const std::string text = read_all(file.path());
    check(text.size() > 25 && text.find("Z [DEBUG] Download path: C:\\Игры\\velmora via http://***@proxy:3128\n") == 23,
          "the log file holds the line after its time, credentials masked: " + text);
    check(velmora::LogFile::open_new(logs, std::chrono::system_clock::now()).is_open(), "a second log file is made");
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(logs))
        count += entry.path().extension() == L".log" ? 1 : 0;
    check(count == 10, "the last 10 run logs are kept (" + std::to_string(count) + ")");
}

// Names that differ only in case lead to one file on NTFS: a release that changes a name's case
// finds the old file under the new name, and the sweep of dropped files must see they are one.
void check_file_identity(const std::filesystem::path& work)
{
    std::filesystem::create_directories(work / "Data");
    std::ofstream(work / "Data" / "World.pak") << "world";
    std::ofstream(work / "Data" / "Other.pak") << "other";
    const velmora::InstallFolder folder(work);
    const auto old_name = velmora::file_identity(folder, {"Data", "World.pak"});
    const auto new_name = velmora::file_identity(folder, {"data", "world.pak"});
    const auto other = velmora::file_identity(folder, {"Data", "Other.pak"});
    check(old_name && new_name && *old_name == *new_name, "two cases of one name are one file");
    check(other && old_name && *other != *old_name, "another file has another identity");
    check(!velmora::file_identity(folder, {"Data", "missing.pak"}), "a missing file has no identity");
    check(velmora::is_file_system_root("C:\\") && velmora::is_file_system_root("C:\\."),
          "a drive's root is a file system's root");
    check(!velmora::is_file_system_root(work), "a folder on a drive is no file system's root");
}

// The entry in the list of installed programs: written, read back value by value, removed.
void check_uninstall_entry(const std::filesystem::path& work)
{
    const std::string key = "VelmoraLauncher-smoke";
    velmora::UninstallEntryValues values;
    values.display_name = "Velmora Launcher";
    values.display_icon = (work / "updater.exe").string();
    values.display_version = "0.1.0";
    values.publisher = "Velmora";
    values.install_location = work.string();
    values.uninstall_string = "\"" + (work / ".velmora-installer" / "velmora-installer.exe").string() + "\" --uninstall \""
                              + work.string() + "\"";
    values.quiet_uninstall_string = values.uninstall_string + " --quiet";
    values.estimated_size_kib = 123456;
    const auto written = velmora::write_uninstall_entry(key, values);
    check(!written, "the uninstall entry is written" + (written ? ": " + written->text() : std::string()));
    const auto read = velmora::read_uninstall_entry(key);
    check(read && *read == values, "the uninstall entry reads back as written: " + (read ? read->uninstall_string : "none"));
    HKEY opened = nullptr;
    DWORD no_modify = 0;
    DWORD size = sizeof no_modify;
    const bool flags = RegOpenKeyExW(HKEY_CURRENT_USER,
                                     L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelmoraLauncher-smoke", 0,
                                     KEY_QUERY_VALUE, &opened) == ERROR_SUCCESS
                       && RegGetValueW(opened, nullptr, L"NoModify", RRF_RT_REG_DWORD, nullptr, &no_modify, &size)
                              == ERROR_SUCCESS
                       && no_modify == 1;
    if (opened != nullptr)
        RegCloseKey(opened);
    check(flags, "the entry offers removal only (NoModify)");
    check(!velmora::remove_uninstall_entry(key) && !velmora::read_uninstall_entry(key), "the uninstall entry is removed");
    check(!velmora::remove_uninstall_entry(key), "removing a missing entry is no failure");
}

}  // namespace

int main()
{
    const auto home = velmora::home_directory();
    check(home.has_value() && !home->empty(), "home folder: " + (home ? home->string() : std::string("none")));
    const auto dpi = velmora::declare_dpi_awareness();
    check(true, "DPI awareness call: " + (dpi ? "cannot be made: " + dpi->text() : std::string("made")));

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::filesystem::path work = std::filesystem::path(temp) / "velmora-smoke" / "velmora";
    remove_tree(velmora::extended_length_path(work.parent_path().wstring()));
    std::filesystem::create_directories(work);
    check_files(work);
    check_log_file(work);
    check_folder_lock(work);
    check_long_paths(work);
    check_shortcut(work);
    check_system_proxy();
    check_uninstall_entry(work);
    check_file_identity(work);
    remove_tree(velmora::extended_length_path(work.parent_path().wstring()));

    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
