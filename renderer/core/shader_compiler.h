// A thin layer over the shader compiler library: HLSL to DXIL or SPIR-V, and DXIL linking.
#pragma once
#include <string>
#include <vector>

#include "renderer/core/dxc_interface.h"

namespace Zaph {

// Shader formats as the render interface reports them.
enum class ShaderFormat : uint32_t {
    DXIL = 1,
    SPIRV = 2
};

class ShaderCompiler {
public:
    // Creates the compiler and utilities through the "DxcCreateInstance" export of the loaded
    // compiler library. Without that library it says so on standard error and stays unusable.
    ShaderCompiler();
    explicit ShaderCompiler(dxc::DxcCreateInstanceProc createInstance);
    ~ShaderCompiler();
    ShaderCompiler(const ShaderCompiler &) = delete;
    ShaderCompiler &operator=(const ShaderCompiler &) = delete;

    // Whether the compiler and utilities exist; an unusable compiler must not be asked to compile.
    bool isUsable() const { return (dxcCompiler != nullptr) && (dxcUtils != nullptr); }

    // Creation failures print one line and leave `outBlob` untouched; a failed compilation throws
    // std::runtime_error with the compiler's message. The caller releases the blob.
    void compile(const std::string &shaderSource, const std::wstring &entryName, const std::wstring &profile, ShaderFormat shaderFormat,
        dxc::IDxcBlob **outBlob) const;
    void link(const std::wstring &entryName, const std::wstring &profile, dxc::IDxcBlob **libraryBlobs, const std::wstring *libraryNames,
        uint32_t libraryCount, dxc::IDxcBlob **outBlob) const;

    // Wraps bytes the caller keeps alive, without copying them, in a blob (code page 0): how
    // prebuilt libraries reach `link`. A failure prints one line and leaves `outBlob` untouched.
    void wrap(const void *data, size_t size, dxc::IDxcBlob **outBlob) const;

    // The compiler arguments for a profile and format; empty for a format the layer cannot build.
    static std::vector<std::wstring> compileArguments(const std::wstring &profile, ShaderFormat shaderFormat);
    // Throws when the operation failed: "Shader compilation error: " and the compiler's text.
    static void checkOperationResult(dxc::IDxcOperationResult *result);

private:
    dxc::DxcCreateInstanceProc createInstance = nullptr;
    dxc::IDxcCompiler *dxcCompiler = nullptr;
    dxc::IDxcUtils *dxcUtils = nullptr;
};

} // namespace Zaph
