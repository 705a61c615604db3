#include "installer/engine/shell_facilities.h"

#include "installer/platform/windows_text.h"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <shlobj.h>

#include <cstdio>

namespace velmora {

namespace {

Failure describe(const std::string& what, HRESULT result, const EXCEPINFO* exception = nullptr)
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    std::string text = what + " failed (" + code;
    if (exception != nullptr && exception->bstrDescription != nullptr)
        text += ": " + narrow(exception->bstrDescription);
    return Failure{text + ")"};
}

// Owns one COM interface pointer.
template <class Interface>
class ComPtr {
public:
    ComPtr() = default;
    explicit ComPtr(Interface* pointer) : pointer_(pointer) {}
    ~ComPtr()
    {
        if (pointer_ != nullptr)
            pointer_->Release();
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    Interface* get() const { return pointer_; }
    Interface** out() { return &pointer_; }

private:
    Interface* pointer_ = nullptr;
};

class Bstr {
public:
    explicit Bstr(const std::wstring& text) : value_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    ~Bstr() { SysFreeString(value_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return value_; }

private:
    BSTR value_;
};

class Variant {
public:
    Variant() { VariantInit(&value_); }
    ~Variant() { VariantClear(&value_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    VARIANT* get() { return &value_; }

private:
    VARIANT value_;
};

class ExceptionInfo {
public:
    ExceptionInfo() { ZeroMemory(&info_, sizeof info_); }
    ~ExceptionInfo()
    {
        SysFreeString(info_.bstrSource);
        SysFreeString(info_.bstrDescription);
        SysFreeString(info_.bstrHelpFile);
    }
    EXCEPINFO* get() { return &info_; }

private:
    EXCEPINFO info_;
};

// Calls a member of a late-bound object by name with one text argument.
HRESULT invoke(IDispatch* object, const wchar_t* name, WORD kind, const std::wstring* argument, VARIANT* result,
               Failure& failure)
{
    DISPID member = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &member);
    if (FAILED(hr)) {
        failure = describe(narrow(name), hr);
        return hr;
    }
    Variant value;
    std::unique_ptr<Bstr> text;
    DISPPARAMS parameters{};
    DISPID named_put = DISPID_PROPERTYPUT;
    if (argument != nullptr) {
        text = std::make_unique<Bstr>(*argument);
        value.get()->vt = VT_BSTR;
        value.get()->bstrVal = text->get();
        parameters.rgvarg = value.get();
        parameters.cArgs = 1;
        if (kind == DISPATCH_PROPERTYPUT) {
            parameters.rgdispidNamedArgs = &named_put;
            parameters.cNamedArgs = 1;
        }
    }
    ExceptionInfo exception;
    hr = object->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, kind, &parameters, result, exception.get(), nullptr);
    // The BSTR belongs to `text`; the VARIANT must not free it a second time.
    value.get()->vt = VT_EMPTY;
    if (FAILED(hr))
        failure = describe(narrow(name), hr, exception.get());
    return hr;
}

class WindowsShortcut : public ShellShortcut {
public:
    explicit WindowsShortcut(IDispatch* object) : object_(object) {}

    std::optional<Failure> set_property(const std::string& name, const std::wstring& value) override
    {
        const std::wstring wide_name(name.begin(), name.end());
        Failure failure;
        HRESULT hr = invoke(object_.get(), wide_name.c_str(), DISPATCH_PROPERTYPUT, &value, nullptr, failure);
        // Some implementations of the shell object (Wine's) take an icon location only with
        // its index. Index 0 is what Windows assumes when none is given, so the shortcut
        // written is the same.
        if (hr == DISP_E_EXCEPTION && name == "IconLocation" && value.find(L',') == std::wstring::npos) {
            const std::wstring with_index = value + L",0";
            failure = Failure{};
            hr = invoke(object_.get(), wide_name.c_str(), DISPATCH_PROPERTYPUT, &with_index, nullptr, failure);
        }
        if (FAILED(hr))
            return failure;
        return std::nullopt;
    }

    std::optional<Failure> save() override
    {
        Failure failure;
        if (FAILED(invoke(object_.get(), L"Save", DISPATCH_METHOD, nullptr, nullptr, failure)))
            return failure;
        return std::nullopt;
    }

private:
    ComPtr<IDispatch> object_;
};

class WindowsShell : public ShellAutomation {
public:
    explicit WindowsShell(IDispatch* object) : object_(object) {}

    Result<std::unique_ptr<ShellShortcut>> create_shortcut(const std::filesystem::path& path) override
    {
        const std::wstring text = path.wstring();
        Variant result;
        Failure failure;
        if (FAILED(invoke(object_.get(), L"CreateShortCut", DISPATCH_METHOD, &text, result.get(), failure)))
            return failure;
        if (result.get()->vt != VT_DISPATCH || result.get()->pdispVal == nullptr)
            return Failure{"CreateShortCut returned no shortcut object"};
        IDispatch* shortcut = result.get()->pdispVal;
        shortcut->AddRef();
        return std::unique_ptr<ShellShortcut>(std::make_unique<WindowsShortcut>(shortcut));
    }

private:
    ComPtr<IDispatch> object_;
};

class WindowsShellFacilities : public ShellFacilities {
public:
    ~WindowsShellFacilities() override
    {
        if (com_initialised_)
            CoUninitialize();
    }

    std::optional<Failure> load() override
    {
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (FAILED(hr))
            return describe("CoInitializeEx", hr);
        com_initialised_ = true;
        return std::nullopt;
    }

    Result<std::filesystem::path> desktop_folder() override
    {
        return known_folder(FOLDERID_Desktop, "the desktop folder look-up");
    }

    Result<std::filesystem::path> start_menu_folder() override
    {
        return known_folder(FOLDERID_StartMenu, "the start-menu folder look-up");
    }

    Result<std::unique_ptr<ShellAutomation>> create_automation() override
    {
        CLSID shell_class{};
        HRESULT hr = CLSIDFromProgID(L"WScript.Shell", &shell_class);
        if (FAILED(hr))
            return describe("CLSIDFromProgID(WScript.Shell)", hr);
        IDispatch* shell = nullptr;
        hr = CoCreateInstance(shell_class, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                              reinterpret_cast<void**>(&shell));
        if (FAILED(hr))
            return describe("CoCreateInstance(WScript.Shell)", hr);
        return std::unique_ptr<ShellAutomation>(std::make_unique<WindowsShell>(shell));
    }

private:
    static Result<std::filesystem::path> known_folder(REFKNOWNFOLDERID id, const std::string& what)
    {
        PWSTR folder = nullptr;
        const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &folder);
        if (FAILED(hr)) {
            CoTaskMemFree(folder);
            return describe(what, hr);
        }
        std::filesystem::path result(folder);
        CoTaskMemFree(folder);
        return result;
    }

    bool com_initialised_ = false;
};

}  // namespace

std::unique_ptr<ShellFacilities> system_shell_facilities()
{
    return std::make_unique<WindowsShellFacilities>();
}

}  // namespace velmora
