// The interfaces of the shader compiler library that the renderer calls, in the library's
// binary layout (reference-counted interfaces with a fixed method order). Only the methods the
// renderer uses are named; a method before them in the table is declared to keep the order.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Zaph::dxc {

using HRESULT = int32_t;

// The sign bit of an HRESULT marks failure, so positive codes such as S_FALSE (1) count as
// success. Comparing with zero instead would reject them.
constexpr bool failed(HRESULT result) {
    return result < 0;
}

// The fields add up to 4 + 2 + 2 + 8 = 16 bytes without padding, the layout the library reads
// through a reference.
struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];

    bool operator==(const Guid &) const = default;
};

// A CLSID picks the object to create and an IID the interface wanted on it; DxcCreateInstanceProc
// takes them in that order.
constexpr Guid CLSID_DxcCompiler = { 0x73e22d93, 0xe6ce, 0x47f3, { 0xb5, 0xbf, 0xf0, 0x66, 0x4f, 0x39, 0xc1, 0xb0 } };
constexpr Guid CLSID_DxcLinker = { 0xef6a8087, 0xb0ea, 0x4d56, { 0x9e, 0x45, 0xd0, 0x7e, 0x1a, 0x8b, 0x78, 0x06 } };
constexpr Guid CLSID_DxcUtils = { 0x6245d6af, 0x66e0, 0x48fd, { 0x80, 0xb4, 0x4d, 0x27, 0x17, 0x96, 0x74, 0x8c } };
constexpr Guid IID_IDxcCompiler = { 0x8c210bf3, 0x011f, 0x4422, { 0x8d, 0x70, 0x6f, 0x9a, 0xcb, 0x8d, 0xb6, 0x17 } };
constexpr Guid IID_IDxcUtils = { 0x4605c4cb, 0x2019, 0x492a, { 0xad, 0xa4, 0x65, 0xf2, 0x0b, 0xb7, 0xd6, 0x7f } };
constexpr Guid IID_IDxcLinker = { 0xf1b5be2a, 0x62dd, 0x4327, { 0xa1, 0xc2, 0x42, 0xac, 0x1e, 0x1e, 0x78, 0xe6 } };

// No virtual destructor is declared, since it would add entries to the method table. Objects are
// given up through Release, never with delete.
struct IUnknown {
    virtual HRESULT QueryInterface(const Guid &iid, void **object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
};

// The memory belongs to the blob, so the pointer is good only while a reference is held.
struct IDxcBlob : IUnknown {
    virtual void *GetBufferPointer() = 0;
    virtual size_t GetBufferSize() = 0;
};

struct IDxcBlobEncoding : IDxcBlob {
    virtual HRESULT GetEncoding(int32_t *known, uint32_t *codePage) = 0;
};

struct IDxcOperationResult : IUnknown {
    // The status of the compile or link itself, separate from the HRESULT of the call that
    // returned this object; both need checking.
    virtual HRESULT GetStatus(HRESULT *status) = 0;
    virtual HRESULT GetResult(IDxcBlob **result) = 0;
    virtual HRESULT GetErrorBuffer(IDxcBlobEncoding **errors) = 0;
};

// Used only as a pointer, so no definition is needed.
struct IDxcIncludeHandler;

struct DxcDefine {
    const wchar_t *Name;
    const wchar_t *Value;
};

struct IDxcCompiler : IUnknown {
    virtual HRESULT Compile(IDxcBlob *source, const wchar_t *sourceName, const wchar_t *entryPoint, const wchar_t *targetProfile,
        const wchar_t **arguments, uint32_t argumentCount, const DxcDefine *defines, uint32_t defineCount,
        IDxcIncludeHandler *includeHandler, IDxcOperationResult **result) = 0;
};

struct IDxcUtils : IUnknown {
    virtual HRESULT CreateBlobFromBlob(IDxcBlob *blob, uint32_t offset, uint32_t length, IDxcBlob **result) = 0;
    // Does not copy the data: the caller's memory must outlive the blob.
    virtual HRESULT CreateBlobFromPinned(const void *data, uint32_t size, uint32_t codePage, IDxcBlobEncoding **result) = 0;
};

struct IDxcLinker : IUnknown {
    // Link finds its inputs by the names registered here, so each library has to be registered
    // first.
    virtual HRESULT RegisterLibrary(const wchar_t *libraryName, IDxcBlob *library) = 0;
    virtual HRESULT Link(const wchar_t *entryName, const wchar_t *targetProfile, const wchar_t *const *libraryNames, uint32_t libraryCount,
        const wchar_t *const *arguments, uint32_t argumentCount, IDxcOperationResult **result) = 0;
};

// The library's one export, "DxcCreateInstance".
using DxcCreateInstanceProc = HRESULT (*)(const Guid &classId, const Guid &interfaceId, void **object);

} // namespace Zaph::dxc
