// The shell's dialog objects (IFileOpenDialog, IFileSaveDialog) in a single-threaded apartment.
#include "platform/file_dialog.h"

#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <cerrno>
#include <string>

#include "platform/utf16.h"

namespace platform {

namespace {

// Whether this thread's COM was started by begin_file_dialogs (and how many times).
thread_local int owned_com_starts = 0;
// Why this thread's last dialog failed.
thread_local FileDialogFailure last_failure = FileDialogFailure::None;

// Records the reason and gives the empty result in one step, so a failing call can simply return
// it.
std::nullopt_t failed(FileDialogFailure failure) {
    last_failure = failure;
    return std::nullopt;
}

// Starts COM for the thread as the dialogs need it; true when the caller must undo it.
bool start_com(bool& usable) {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // Already running in another mode: carry on in it without owning it.
    usable = SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE;
    // Success includes S_FALSE, for COM already running on this thread in the same mode; that call
    // counts too and needs its own CoUninitialize. RPC_E_CHANGED_MODE added no count, so undoing
    // it would end someone else's use.
    return SUCCEEDED(hr);
}

// Holds one COM reference and releases it at the end of the scope. Calls write their result
// straight into p, so it is filled once, while still null.
template <typename T>
struct ComPtr {
    T* p = nullptr;
    ~ComPtr() {
        if (p != nullptr) p->Release();
    }
    T* operator->() const { return p; }
};

// The type list as the dialog takes it: "*.png;*.dds" for "png,dds".
std::wstring pattern_of(const std::string& extensions) {
    std::wstring pattern;
    std::size_t start = 0;
    while (start <= extensions.size()) {
        std::size_t comma = extensions.find(',', start);
        if (comma == std::string::npos) comma = extensions.size();
        // Empty pieces are skipped: "png,,dds" gives "*.png;*.dds", and an empty text gives an
        // empty pattern.
        if (comma > start) {
            if (!pattern.empty()) pattern += L';';
            pattern += L"*." + utf8_to_wide(std::string_view(extensions).substr(start, comma - start));
        }
        start = comma + 1;
    }
    return pattern;
}

// Gives nothing for an item without a file system path. The name is allocated by the shell and has
// to be freed with CoTaskMemFree once copied.
std::optional<std::filesystem::path> path_of(IShellItem* item) {
    PWSTR name = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &name)) || name == nullptr) return std::nullopt;
    std::filesystem::path path(name);
    CoTaskMemFree(name);
    return path;
}

// Creates, sets up and shows one dialog, then reads the choice. COM must already run on the
// thread, and the interfaces held here are released on return, before the caller stops COM.
std::optional<std::vector<std::filesystem::path>> run_dialog(FileDialogKind kind, const std::vector<FileDialogFilter>& filters) {
    const bool save = kind == FileDialogKind::SaveFile;
    ComPtr<IFileDialog> dialog;
    if (FAILED(CoCreateInstance(save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                save ? IID_IFileSaveDialog : IID_IFileOpenDialog, reinterpret_cast<void**>(&dialog.p)))) {
        return failed(FileDialogFailure::Create);
    }
    FILEOPENDIALOGOPTIONS options = 0;
    if (FAILED(dialog->GetOptions(&options))) return failed(FileDialogFailure::Other);
    // Added to the dialog's default options, which stay in force. This one limits the choice to
    // items with a file system path, as path_of needs.
    options |= FOS_FORCEFILESYSTEM;
    if (kind == FileDialogKind::OpenFiles) options |= FOS_ALLOWMULTISELECT;
    if (kind == FileDialogKind::PickFolder) options |= FOS_PICKFOLDERS;
    if (FAILED(dialog->SetOptions(options))) return failed(FileDialogFailure::Other);
    if (!filters.empty() && kind != FileDialogKind::PickFolder) {
        // Converted before the dialog opens: a text that is not UTF-8 throws here.
        std::vector<std::wstring> texts;
        for (const FileDialogFilter& filter : filters) {
            texts.push_back(utf8_to_wide(filter.description));
            texts.push_back(pattern_of(filter.extensions));
        }
        // Built only once texts is complete: the entries point into its strings, and a growing
        // vector could move them. Descriptions stand at even indexes, each followed by its
        // pattern.
        std::vector<COMDLG_FILTERSPEC> specs;
        for (std::size_t i = 0; i < texts.size(); i += 2) specs.push_back({texts[i].c_str(), texts[i + 1].c_str()});
        if (FAILED(dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data()))) return failed(FileDialogFailure::Other);
    }
    // Cancel and every failure alike give no choice; only a failure is kept as one.
    const HRESULT shown = dialog->Show(nullptr);
    // A cancel arrives as a failed HRESULT, so it is tested before FAILED; last_failure keeps the
    // None set by show_file_dialog.
    if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::nullopt;
    if (FAILED(shown)) return failed(FileDialogFailure::Show);
    std::vector<std::filesystem::path> paths;
    if (kind == FileDialogKind::OpenFiles) {
        // Several results can be read only through IFileOpenDialog, so the common interface is
        // queried for it.
        ComPtr<IFileOpenDialog> open;
        ComPtr<IShellItemArray> items;
        DWORD count = 0;
        if (FAILED(dialog->QueryInterface(IID_IFileOpenDialog, reinterpret_cast<void**>(&open.p))) ||
            FAILED(open->GetResults(&items.p)) || FAILED(items->GetCount(&count))) {
            return failed(FileDialogFailure::Other);
        }
        for (DWORD i = 0; i < count; ++i) {
            ComPtr<IShellItem> item;
            // An unreadable item is left out and the others still count; the call fails only when
            // no path remains.
            if (FAILED(items->GetItemAt(i, &item.p))) continue;
            if (auto path = path_of(item.p)) paths.push_back(std::move(*path));
        }
    } else {
        ComPtr<IShellItem> item;
        if (FAILED(dialog->GetResult(&item.p))) return failed(FileDialogFailure::Other);
        if (auto path = path_of(item.p)) paths.push_back(std::move(*path));
    }
    if (paths.empty()) return failed(FileDialogFailure::Other);
    return paths;
}

}  // namespace

bool has_system_file_dialogs() { return true; }

bool begin_file_dialogs() {
    bool usable = false;
    // A thread whose COM runs in another mode is usable but not counted, so end_file_dialogs
    // leaves its COM alone.
    if (start_com(usable)) ++owned_com_starts;
    if (!usable) last_failure = FileDialogFailure::Com;
    return usable;
}

std::string last_file_dialog_error() { return file_dialog_failure_text(last_failure); }

void end_file_dialogs() {
    // Surplus calls do nothing. The count is per thread, so the end must come on the thread that
    // began.
    if (owned_com_starts == 0) return;
    --owned_com_starts;
    CoUninitialize();
}

std::optional<std::vector<std::filesystem::path>> show_file_dialog(FileDialogKind kind,
                                                                   const std::vector<FileDialogFilter>& filters) {
    bool usable = false;
    // After begin_file_dialogs this only adds a nested start, undone below without ending the
    // outer one.
    const bool owned = start_com(usable);
    std::optional<std::vector<std::filesystem::path>> chosen;
    // Set anew for each call, so an earlier failure is not reported for this dialog.
    last_failure = usable ? FileDialogFailure::None : FileDialogFailure::Com;
    try {
        if (usable) chosen = run_dialog(kind, filters);
    } catch (...) {
        // Filter texts that are not UTF-8 throw out of run_dialog; COM's start has to be undone
        // before the exception goes on.
        if (owned) CoUninitialize();
        throw;
    }
    if (owned) CoUninitialize();
    return chosen;
}

// Starts nothing and leaves the process id untouched.
ChildResult run_desktop_file_dialog(const std::vector<std::string>&, std::atomic<int>*) {
    ChildResult none;
    none.startError = ENOENT;
    return none;
}

}  // namespace platform
