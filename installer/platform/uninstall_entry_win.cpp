#include "installer/platform/uninstall_entry.h"

#include "installer/platform/windows_text.h"

#include <windows.h>

#include <string>
#include <system_error>

namespace velmora {

namespace {

constexpr const wchar_t* uninstall_list = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// One open registry key, closed when it goes.
class Key {
public:
    Key() = default;
    ~Key()
    {
        if (key_ != nullptr)
            RegCloseKey(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

Failure registry_failure(const std::string& what, LSTATUS status)
{
    return Failure{what, std::error_code(static_cast<int>(status), std::system_category())};
}

std::wstring key_path(const std::string& key)
{
    return uninstall_list + widen(key);
}

LSTATUS set_text(HKEY key, const wchar_t* name, const std::string& value)
{
    const std::wstring wide = widen(value);
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                          static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
}

LSTATUS set_number(HKEY key, const wchar_t* name, DWORD value)
{
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

std::string text_of(HKEY key, const wchar_t* name)
{
    DWORD size = 0;
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0)
        return {};
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS)
        return {};
    value.resize(size / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0')
        value.pop_back();
    return narrow(value);
}

}  // namespace

std::optional<Failure> write_uninstall_entry(const std::string& key, const UninstallEntryValues& values)
{
    Key entry;
    const std::wstring path = key_path(key);
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_SET_VALUE, nullptr, entry.out(), nullptr);
    if (status != ERROR_SUCCESS)
        return registry_failure("cannot make the entry " + key, status);
    const struct {
        const wchar_t* name;
        const std::string& value;
    } texts[] = {
        {L"DisplayName", values.display_name},
        {L"DisplayIcon", values.display_icon},
        {L"DisplayVersion", values.display_version},
        {L"Publisher", values.publisher},
        {L"InstallLocation", values.install_location},
        {L"UninstallString", values.uninstall_string},
        {L"QuietUninstallString", values.quiet_uninstall_string},
    };
    for (const auto& text : texts) {
        if ((status = set_text(entry.get(), text.name, text.value)) != ERROR_SUCCESS)
            return registry_failure("cannot write " + narrow(text.name) + " of the entry " + key, status);
    }
    // Changing or repairing is what running the installer again does: the list offers removal only.
    for (const auto& [name, value] : {std::pair{L"EstimatedSize", static_cast<DWORD>(values.estimated_size_kib)},
                                      std::pair{L"NoModify", DWORD{1}}, std::pair{L"NoRepair", DWORD{1}}}) {
        if ((status = set_number(entry.get(), name, value)) != ERROR_SUCCESS)
            return registry_failure("cannot write " + narrow(name) + " of the entry " + key, status);
    }
    return std::nullopt;
}

std::optional<Failure> remove_uninstall_entry(const std::string& key)
{
    const std::wstring path = key_path(key);
    const LSTATUS status = RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        return registry_failure("cannot remove the entry " + key, status);
    return std::nullopt;
}

std::optional<UninstallEntryValues> read_uninstall_entry(const std::string& key)
{
    Key entry;
    const std::wstring path = key_path(key);
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, entry.out()) != ERROR_SUCCESS)
        return std::nullopt;
    UninstallEntryValues values;
    values.display_name = text_of(entry.get(), L"DisplayName");
    values.display_icon = text_of(entry.get(), L"DisplayIcon");
    values.display_version = text_of(entry.get(), L"DisplayVersion");
    values.publisher = text_of(entry.get(), L"Publisher");
    values.install_location = text_of(entry.get(), L"InstallLocation");
    values.uninstall_string = text_of(entry.get(), L"UninstallString");
    values.quiet_uninstall_string = text_of(entry.get(), L"QuietUninstallString");
    DWORD size = 0;
    DWORD number = 0;
    size = sizeof number;
    if (RegGetValueW(entry.get(), nullptr, L"EstimatedSize", RRF_RT_REG_DWORD, nullptr, &number, &size) == ERROR_SUCCESS)
        values.estimated_size_kib = number;
    return values;
}

}  // namespace velmora
