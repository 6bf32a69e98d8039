/*
 * Maps each dialog failure to a fixed text; None falls to the default case and gives the empty
 * text, never a null pointer.
 */
#include "platform/file_dialog.h"

namespace platform {

const char* file_dialog_failure_text(FileDialogFailure failure) {
    switch (failure) {
        case FileDialogFailure::Com: return "Failed to initialize COM.";
        case FileDialogFailure::Create: return "Could not create dialog.";
        case FileDialogFailure::Show: return "File dialog box show failed.";
        case FileDialogFailure::Other: return "Could not set up or read the dialog.";
        default: return "";
    }
}

}  // namespace platform
