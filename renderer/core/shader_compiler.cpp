/*
 * Drives the DXC library through its COM-style interfaces to compile HLSL, wrap prebuilt libraries
 * and link them. The constructor obtains the compiler and utilities, and link makes its own linker
 * for each call. Both compile and link end in takeResult, which checks the operation's status
 * before it hands the blob over. A call that cannot be carried out prints a line and returns,
 * while source or link errors reported in the result are thrown, so callers have to handle both
 * outcomes.
 */
#include "renderer/core/shader_compiler.h"

#include <cstdio>
#include <stdexcept>

#include "renderer/core/dynamic_libraries.h"

namespace Zaph {

namespace {

constexpr const char *CompilerLibraryName = "dxcompiler.dll";

// Releases an interface when it leaves scope, so a thrown compile error leaks nothing.
template <typename T>
struct Releaser {
    T *object = nullptr;

    ~Releaser() {
        if (object != nullptr) {
            object->Release();
        }
    }

    // Gives the pointer up without releasing it. The error paths drop the return value, so
    // whatever a failed call left in the pointer is never touched.
    T *release() {
        T *result = object;
        object = nullptr;
        return result;
    }
};

void takeResult(dxc::IDxcOperationResult *result, dxc::IDxcBlob **outBlob) {
    // Throws on a failed status, so `outBlob` is written only after a successful operation; the
    // reference from GetResult then belongs to the caller.
    ShaderCompiler::checkOperationResult(result);
    dxc::IDxcBlob *blob = nullptr;
    result->GetResult(&blob);
    *outBlob = blob;
}

} // namespace

ShaderCompiler::ShaderCompiler()
    : ShaderCompiler(reinterpret_cast<dxc::DxcCreateInstanceProc>(findLoadedLibrarySymbol(CompilerLibraryName, "DxcCreateInstance"))) {}

ShaderCompiler::ShaderCompiler(dxc::DxcCreateInstanceProc createInstance) : createInstance(createInstance) {
    if (createInstance == nullptr) {
        fprintf(stderr, "No shader compiler library is present: HLSL shaders cannot be compiled.\n");
        return;
    }

    dxc::HRESULT res = createInstance(dxc::CLSID_DxcCompiler, dxc::IID_IDxcCompiler, reinterpret_cast<void **>(&dxcCompiler));
    if (dxc::failed(res)) {
        // Put back to null so that isUsable reports false and the destructor does not release an
        // object that was never created.
        dxcCompiler = nullptr;
        fprintf(stderr, "DxcCreateInstance(DxcCompiler) failed with error code 0x%lX.\n", (unsigned long)(uint32_t(res)));
        return;
    }

    res = createInstance(dxc::CLSID_DxcUtils, dxc::IID_IDxcUtils, reinterpret_cast<void **>(&dxcUtils));
    if (dxc::failed(res)) {
        dxcUtils = nullptr;
        fprintf(stderr, "DxcCreateInstance(DxcUtils) failed with error code 0x%lX.\n", (unsigned long)(uint32_t(res)));
    }
}

// Each pointer is tested separately because construction can stop with neither object or with the
// compiler alone.
ShaderCompiler::~ShaderCompiler() {
    if (dxcUtils != nullptr) {
        dxcUtils->Release();
    }

    if (dxcCompiler != nullptr) {
        dxcCompiler->Release();
    }
}

std::vector<std::wstring> ShaderCompiler::compileArguments(const std::wstring &profile, ShaderFormat shaderFormat) {
    std::vector<std::wstring> arguments;
    switch (shaderFormat) {
    case ShaderFormat::DXIL:
        arguments = { L"-Qstrip_debug", L"-Qstrip_reflect" };
        break;
    case ShaderFormat::SPIRV:
        arguments = { L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout" };
        // The stage is found by searching the profile text, so vs_6_0 gets four arguments, ending
        // with the one that negates the output y for Vulkan's clip space, while ps_6_0 gets only
        // the first three.
        if (profile.find(L"vs") != std::wstring::npos) {
            arguments.emplace_back(L"-fvk-invert-y");
        }
        else if (profile.find(L"lib") != std::wstring::npos) {
            // The ray tracing extension needs SPIR-V 1.4, which a plain Vulkan 1.1 target does not
            // select.
            arguments.emplace_back(L"-fspv-target-env=vulkan1.1spirv1.4");
            arguments.emplace_back(L"-fspv-extension=SPV_KHR_ray_tracing");
        }

        break;
    }

    return arguments;
}

void ShaderCompiler::compile(const std::string &shaderSource, const std::wstring &entryName, const std::wstring &profile, ShaderFormat shaderFormat,
    dxc::IDxcBlob **outBlob) const
{
    const std::vector<std::wstring> arguments = compileArguments(profile, shaderFormat);
    // A format outside the switch gives no arguments; the call then returns without a message and
    // leaves `outBlob` as it was.
    if (arguments.empty()) {
        return;
    }

    Releaser<dxc::IDxcBlobEncoding> source;
    // The blob points into shaderSource instead of copying it, so the string must stay unchanged
    // until Compile returns.
    dxc::HRESULT res = dxcUtils->CreateBlobFromPinned(shaderSource.data(), uint32_t(shaderSource.size()), 0, &source.object);
    if (dxc::failed(res)) {
        source.release();
        fprintf(stderr, "CreateBlobFromPinned failed with error code 0x%lX.\n", (unsigned long)(uint32_t(res)));
        return;
    }

    // These pointers refer to the strings in `arguments`, which must outlive the call and not be
    // modified after this loop.
    std::vector<const wchar_t *> argumentPointers;
    for (const std::wstring &argument : arguments) {
        argumentPointers.push_back(argument.c_str());
    }

    Releaser<dxc::IDxcOperationResult> result;
    // No defines and no include handler are passed, so the source text has to be complete in
    // itself.
    res = dxcCompiler->Compile(source.object, L"", entryName.c_str(), profile.c_str(), argumentPointers.data(), uint32_t(argumentPointers.size()),
        nullptr, 0, nullptr, &result.object);
    // This catches a compiler that could not run. Errors in the HLSL come back as a successful
    // call whose result holds a failed status, which takeResult turns into an exception.
    if (dxc::failed(res) || (result.object == nullptr)) {
        result.release();
        fprintf(stderr, "Compile failed with error code 0x%lX.\n", (unsigned long)(uint32_t(res)));
        return;
    }

    takeResult(result.object, outBlob);
}

void ShaderCompiler::wrap(const void *data, size_t size, dxc::IDxcBlob **outBlob) const {
    dxc::IDxcBlobEncoding *blob = nullptr;
    const dxc::HRESULT res = dxcUtils->CreateBlobFromPinned(data, uint32_t(size), 0, &blob);
    if (dxc::failed(res)) {
        fprintf(stderr, "CreateBlobFromPinned failed with error code 0x%lX.\n", (unsigned long)(uint32_t(res)));
        return;
    }
    *outBlob = blob;
}

void ShaderCompiler::link(const std::wstring &entryName, const std::wstring &profile, dxc::IDxcBlob **libraryBlobs, const std::wstring *libraryNames,
    uint32_t libraryCount, dxc::IDxcBlob **outBlob) const
{
    Releaser<dxc::IDxcLinker> linker;
    // A fresh linker for each call keeps library names registered by one link from meeting those
    // of the next.
    dxc::HRESULT res = createInstance(dxc::CLSID_DxcLinker, dxc::IID_IDxcLinker, reinterpret_cast<void **>(&linker.object));
    if (dxc::failed(res)) {
        linker.release();
        fprintf(stderr, "DxcCreateInstance(DxcLinker) failed with error code 0x%lX.\n", (unsigned long)(uint32_t(res)));
        return;
    }

    std::vector<const wchar_t *> namePointers;
    for (uint32_t i = 0; i < libraryCount; i++) {
        // Registration ties a name to its blob, and Link then selects libraries by name, so both
        // arrays must run in the same order.
        res = linker.object->RegisterLibrary(libraryNames[i].c_str(), libraryBlobs[i]);
        if (dxc::failed(res)) {
            fprintf(stderr, "RegisterLibrary failed with error code 0x%lX.\n", (unsigned long)(uint32_t(res)));
            return;
        }

        namePointers.push_back(libraryNames[i].c_str());
    }

    Releaser<dxc::IDxcOperationResult> result;
    res = linker.object->Link(entryName.c_str(), profile.c_str(), namePointers.data(), libraryCount, nullptr, 0, &result.object);
    if (dxc::failed(res) || (result.object == nullptr)) {
        result.release();
        fprintf(stderr, "Link failed with error code 0x%lX.\n", (unsigned long)(uint32_t(res)));
        return;
    }

    takeResult(result.object, outBlob);
}

void ShaderCompiler::checkOperationResult(dxc::IDxcOperationResult *result) {
    dxc::HRESULT status = 0;
    result->GetStatus(&status);
    if (!dxc::failed(status)) {
        return;
    }

    Releaser<dxc::IDxcBlobEncoding> errors;
    if (dxc::failed(result->GetErrorBuffer(&errors.object)) || (errors.object == nullptr)) {
        errors.release();
        throw std::runtime_error("Failed to get shader compiler error");
    }

    const char *text = static_cast<const char *>(errors.object->GetBufferPointer());
    const size_t size = errors.object->GetBufferSize();
    // The length comes from the buffer, so no terminator is needed, and a null buffer gives an
    // empty message. The text is copied into the exception before `errors` releases it.
    throw std::runtime_error("Shader compilation error: " + std::string(text != nullptr ? text : "", text != nullptr ? size : 0));
}

} // namespace Zaph
