/*
 * Checks how shaders are compiled and linked, and how a raster shader is built from the results,
 * against an in-process fake of the DXC library. The fixture points a global at its FakeLibrary,
 * and fakeCreateInstance hands out objects that record their inputs there and answer with the
 * statuses set there. A test therefore sets the failure it wants before the call that should meet
 * it, then reads the records. The fake objects count themselves, and the fixture's teardown
 * requires the count to be back at zero, so each test also checks that references are released.
 */
#include "renderer/core/shader_compiler.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/core/raster_shader.h"
#include "rhi/testing/recording_device.h"

using namespace Zaph;
using namespace Zaph::dxc;

namespace {

constexpr HRESULT Ok = 0;
// The top bit marks failure, which makes the value negative once it is a signed HRESULT.
constexpr HRESULT Fail = HRESULT(0x80004005u);

// Counts live objects so that every test can check that nothing leaked.
int liveObjects = 0;

// Reference counting shared by the fake COM objects. An object starts with one reference that
// belongs to whoever receives it, and the last Release deletes it.
template <typename Base>
struct Counted : Base {
    uint32_t references = 1;

    Counted() { liveObjects++; }

    // Fails without touching the output pointer; the code under test has to work without asking
    // for other interfaces.
    HRESULT QueryInterface(const Guid &, void **) override { return Fail; }
    uint32_t AddRef() override { return ++references; }
    uint32_t Release() override {
        // Kept in a local because the member no longer exists after delete this.
        const uint32_t left = --references;
        if (left == 0) {
            liveObjects--;
            delete this;
        }

        return left;
    }

protected:
    // Protected, so outside code can't delete an object directly or put one on the stack; its life
    // ends through Release.
    virtual ~Counted() = default;
};

// Holds its own bytes or refers to memory of the caller. When pinned is set it wins, and that
// memory has to outlive the blob.
struct Blob : Counted<IDxcBlobEncoding> {
    std::string bytes;
    const void *pinned = nullptr;
    uint32_t pinnedSize = 0;
    // Starts at a value other than 0, so the test for code page 0 can tell a value that was passed
    // from one that was not.
    uint32_t codePage = 0xFFFFFFFF;

    void *GetBufferPointer() override { return pinned != nullptr ? const_cast<void *>(pinned) : bytes.data(); }
    size_t GetBufferSize() override { return pinned != nullptr ? pinnedSize : bytes.size(); }
    HRESULT GetEncoding(int32_t *known, uint32_t *page) override {
        *known = 1;
        *page = codePage;
        return Ok;
    }
};

struct Result : Counted<IDxcOperationResult> {
    HRESULT status = Ok;
    bool errorBufferAvailable = true;
    std::string errorText;
    std::string output;

    HRESULT GetStatus(HRESULT *s) override {
        *s = status;
        return Ok;
    }
    HRESULT GetResult(IDxcBlob **result) override {
        // Every call makes a new blob whose single reference goes to the caller. It succeeds even
        // when the status is a failure, so a caller has to consult GetStatus before it uses the
        // output.
        Blob *blob = new Blob();
        blob->bytes = output;
        *result = blob;
        return Ok;
    }
    HRESULT GetErrorBuffer(IDxcBlobEncoding **errors) override {
        // Imitates a failure to fetch the message itself, which the compiler must report with a
        // text of its own.
        if (!errorBufferAvailable) {
            *errors = nullptr;
            return Fail;
        }

        Blob *blob = new Blob();
        blob->bytes = errorText;
        *errors = blob;
        return Ok;
    }
};

// What the fake library was asked, and how it answers.
struct FakeLibrary {
    // The answers, all successful by default. A test changes the one it is about.
    HRESULT compilerCreation = Ok;
    HRESULT utilsCreation = Ok;
    HRESULT linkerCreation = Ok;
    HRESULT pinnedCreation = Ok;
    HRESULT registration = Ok;
    HRESULT resultStatus = Ok;
    bool errorBufferAvailable = true;
    std::string errorText;

    std::vector<std::string> created;
    std::string compiledSource;
    const void *compiledSourcePointer = nullptr;
    // This and the other odd defaults below differ from values the tests expect, such as 0 or an
    // empty name, so a call that never happened can't pass for one with those values.
    uint32_t sourceCodePage = 0xFFFFFFFF;
    std::wstring sourceName = L"unset";
    std::wstring entry;
    std::wstring profile;
    std::vector<std::wstring> arguments;
    bool definesOrIncludes = false;
    std::vector<std::wstring> registered;
    std::vector<std::wstring> linkedNames;
    uint32_t linkedCount = 0xFFFFFFFF;
    int compileCalls = 0;
    int linkCalls = 0;
    // Every compile and link in order: "compile <entry> <profile>", "link <entry> <profile>
    // <name>=<blob bytes>...".
    std::vector<std::string> log;
    // Grows with each compile, while compiledSource holds only the latest.
    std::vector<std::string> compiledSources;

    Result *makeResult(const std::string &output) {
        // Copies the configured answers at the time of the call; changing the fake later doesn't
        // alter a result already handed out.
        Result *result = new Result();
        result->status = resultStatus;
        result->errorBufferAvailable = errorBufferAvailable;
        result->errorText = errorText;
        result->output = output;
        return result;
    }
};

// The creation function has a fixed signature without a context argument, so the fake objects find
// the current test's state through this pointer.
FakeLibrary *library = nullptr;

std::string narrow(const wchar_t *text) {
    std::string out;
    // Drops the upper part of each character, which is enough for the ASCII entry, profile and
    // library names used here.
    for (; *text != 0; text++) out.push_back(char(*text));
    return out;
}

struct Compiler : Counted<IDxcCompiler> {
    HRESULT Compile(IDxcBlob *source, const wchar_t *sourceName, const wchar_t *entryPoint, const wchar_t *targetProfile, const wchar_t **arguments,
        uint32_t argumentCount, const DxcDefine *defines, uint32_t defineCount, IDxcIncludeHandler *includeHandler,
        IDxcOperationResult **result) override
    {
        library->compileCalls++;
        // The address is recorded as well as the text: the text shows what was compiled, the
        // address that the source was not copied on the way.
        library->compiledSourcePointer = source->GetBufferPointer();
        library->compiledSource.assign(static_cast<const char *>(source->GetBufferPointer()), source->GetBufferSize());
        // Valid because source blobs come from the fake Utils, which creates Blob objects.
        library->sourceCodePage = static_cast<Blob *>(source)->codePage;
        library->sourceName = sourceName;
        library->entry = entryPoint;
        library->profile = targetProfile;
        library->arguments.assign(arguments, arguments + argumentCount);
        library->definesOrIncludes = (defines != nullptr) || (defineCount != 0) || (includeHandler != nullptr);
        library->log.push_back("compile " + narrow(entryPoint) + " " + narrow(targetProfile));
        library->compiledSources.push_back(library->compiledSource);
        *result = library->makeResult("compiled code");
        // The call itself succeeds even if the shader has errors; those are reported by the status
        // inside the result.
        return Ok;
    }
};

struct Utils : Counted<IDxcUtils> {
    HRESULT CreateBlobFromBlob(IDxcBlob *, uint32_t, uint32_t, IDxcBlob **) override { return Fail; }
    HRESULT CreateBlobFromPinned(const void *data, uint32_t size, uint32_t codePage, IDxcBlobEncoding **result) override {
        if (dxc::failed(library->pinnedCreation)) {
            return library->pinnedCreation;
        }

        Blob *blob = new Blob();
        // Keeps the pointer instead of copying, so the compiler sees the caller's own memory.
        blob->pinned = data;
        blob->pinnedSize = size;
        blob->codePage = codePage;
        *result = blob;
        return Ok;
    }
};

struct Linker : Counted<IDxcLinker> {
    // Belongs to one linker, whereas the list of names in the fake library collects across
    // linkers.
    std::vector<std::string> registeredBytes;

    HRESULT RegisterLibrary(const wchar_t *name, IDxcBlob *blob) override {
        if (dxc::failed(library->registration)) {
            return library->registration;
        }

        library->registered.emplace_back(name);
        // Copied at registration, so the log shows the content as it was then.
        registeredBytes.emplace_back(static_cast<const char *>(blob->GetBufferPointer()), blob->GetBufferSize());
        return Ok;
    }

    HRESULT Link(const wchar_t *entryName, const wchar_t *targetProfile, const wchar_t *const *names, uint32_t count, const wchar_t *const *arguments,
        uint32_t argumentCount, IDxcOperationResult **result) override
    {
        library->linkCalls++;
        library->entry = entryName;
        library->profile = targetProfile;
        library->linkedNames.assign(names, names + count);
        library->linkedCount = count;
        // Reuses the compile flag: for a link it tells whether extra arguments were passed.
        library->definesOrIncludes = (arguments != nullptr) || (argumentCount != 0);
        std::string line = "link " + narrow(entryName) + " " + narrow(targetProfile);
        for (uint32_t i = 0; i < count; i++) {
            // Pairs the names with the registered contents by position, giving for example
            // "RasterVSEntry=compiled code". A name with no registered counterpart shows as a
            // question mark.
            line += " " + narrow(names[i]) + "=" + (i < registeredBytes.size() ? registeredBytes[i] : std::string("?"));
        }
        library->log.push_back(line);
        *result = library->makeResult("linked code");
        return Ok;
    }
};

HRESULT fakeCreateInstance(const Guid &classId, const Guid &interfaceId, void **object) {
    // Class and interface must both match. The request is recorded before the configured failure
    // is applied, so failed attempts are counted too. The new object is converted to its interface
    // before it becomes a void pointer, as the receiver will treat it as that interface.
    if ((classId == CLSID_DxcCompiler) && (interfaceId == IID_IDxcCompiler)) {
        library->created.push_back("compiler");
        if (dxc::failed(library->compilerCreation)) {
            return library->compilerCreation;
        }

        *object = static_cast<IDxcCompiler *>(new Compiler());
    }
    else if ((classId == CLSID_DxcUtils) && (interfaceId == IID_IDxcUtils)) {
        library->created.push_back("utils");
        if (dxc::failed(library->utilsCreation)) {
            return library->utilsCreation;
        }

        *object = static_cast<IDxcUtils *>(new Utils());
    }
    else if ((classId == CLSID_DxcLinker) && (interfaceId == IID_IDxcLinker)) {
        library->created.push_back("linker");
        if (dxc::failed(library->linkerCreation)) {
            return library->linkerCreation;
        }

        *object = static_cast<IDxcLinker *>(new Linker());
    }
    else {
        return Fail;
    }

    return Ok;
}

std::string blobText(IDxcBlob *blob) {
    // Uses the explicit size, so zero bytes within the content are kept.
    return std::string(static_cast<const char *>(blob->GetBufferPointer()), blob->GetBufferSize());
}

class ShaderCompilerTest : public testing::Test {
protected:
    void SetUp() override {
        // Reset here so that a leak in one test isn't charged to the next.
        liveObjects = 0;
        library = &fake;
    }

    void TearDown() override {
        // The locals of the test body are already destroyed at this point, so anything still
        // counted has lost its owner.
        EXPECT_EQ(liveObjects, 0) << "objects of the compiler library leaked";
        library = nullptr;
    }

    FakeLibrary fake;
};

} // namespace

TEST(ShaderCompilerArgumentsTest, ArgumentsFollowFormatAndProfile) {
    struct Case {
        ShaderFormat format;
        const wchar_t *profile;
        std::vector<std::wstring> expected;
    };

    // SPIR-V options depend on the profile: vertex shaders invert y, libraries name a target
    // environment and the ray tracing extension, pixel and compute shaders take just the common
    // ones. DXIL has the same options for both profiles listed. Unknown formats give an empty
    // list.
    const Case cases[] = {
        { ShaderFormat::SPIRV, L"vs_6_3", { L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout", L"-fvk-invert-y" } },
        { ShaderFormat::SPIRV, L"lib_6_3",
            { L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout", L"-fspv-target-env=vulkan1.1spirv1.4", L"-fspv-extension=SPV_KHR_ray_tracing" } },
        { ShaderFormat::SPIRV, L"ps_6_3", { L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout" } },
        { ShaderFormat::SPIRV, L"cs_6_0", { L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout" } },
        { ShaderFormat::DXIL, L"vs_6_3", { L"-Qstrip_debug", L"-Qstrip_reflect" } },
        { ShaderFormat::DXIL, L"lib_6_3", { L"-Qstrip_debug", L"-Qstrip_reflect" } },
        { ShaderFormat(0), L"vs_6_3", {} },
        { ShaderFormat(3), L"lib_6_3", {} },
    };

    for (const Case &c : cases) {
        EXPECT_EQ(ShaderCompiler::compileArguments(c.profile, c.format), c.expected) << uint32_t(c.format);
    }
}

TEST_F(ShaderCompilerTest, CompilesPinnedSourceWithFixedInputs) {
    ShaderCompiler compiler(fakeCreateInstance);
    ASSERT_TRUE(compiler.isUsable());
    // Both are requested by the constructor, in this order; a linker isn't created until something
    // is linked.
    EXPECT_EQ(fake.created, (std::vector<std::string>{ "compiler", "utils" }));

    const std::string source = "float4 PSMain() : SV_Target { return 1; }";
    IDxcBlob *blob = nullptr;
    compiler.compile(source, L"PSMain", L"lib_6_3", ShaderFormat::SPIRV, &blob);
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(blobText(blob), "compiled code");
    // The caller owns the returned blob and must release it, or teardown reports a leak.
    blob->Release();

    EXPECT_EQ(fake.compiledSource, source);
    EXPECT_EQ(fake.compiledSourcePointer, source.data()) << "the source must be wrapped, not copied";
    EXPECT_EQ(fake.sourceCodePage, 0u);
    EXPECT_EQ(fake.sourceName, L"");
    EXPECT_EQ(fake.entry, L"PSMain");
    EXPECT_EQ(fake.profile, L"lib_6_3");
    EXPECT_EQ(fake.arguments, ShaderCompiler::compileArguments(L"lib_6_3", ShaderFormat::SPIRV));
    EXPECT_FALSE(fake.definesOrIncludes);
}

TEST_F(ShaderCompilerTest, UnknownFormatCompilesNothing) {
    ShaderCompiler compiler(fakeCreateInstance);
    IDxcBlob *blob = nullptr;
    compiler.compile("x", L"VSMain", L"vs_6_3", ShaderFormat(7), &blob);
    // The output pointer keeps its initial null, and no exception is thrown.
    EXPECT_EQ(blob, nullptr);
    EXPECT_EQ(fake.compileCalls, 0);
}

TEST_F(ShaderCompilerTest, CompileErrorsThrowTheirText) {
    struct Case {
        bool errorBufferAvailable;
        std::string errorText;
        std::string expected;
    };

    // The third case has a zero byte inside the message: 26 characters of prefix plus 11 of text
    // make 37. The last one has no error buffer, so a fixed text takes the place of the message.
    const Case cases[] = {
        { true, "shader.hlsl:3:1: error: unknown type name 'flaot4'", "Shader compilation error: shader.hlsl:3:1: error: unknown type name 'flaot4'" },
        { true, "", "Shader compilation error: " },
        { true, std::string("ends\0hidden", 11), std::string("Shader compilation error: ends\0hidden", 37) },
        { false, "", "Failed to get shader compiler error" },
    };

    ShaderCompiler compiler(fakeCreateInstance);
    for (const Case &c : cases) {
        fake.resultStatus = Fail;
        fake.errorBufferAvailable = c.errorBufferAvailable;
        fake.errorText = c.errorText;
        IDxcBlob *blob = nullptr;
        try {
            compiler.compile("x", L"VSMain", L"lib_6_3", ShaderFormat::DXIL, &blob);
            ADD_FAILURE() << "no error for " << c.expected;
        }
        catch (const std::runtime_error &e) {
            // Built with an explicit length, since an ordinary conversion would stop at the zero
            // byte and miss the text after it.
            EXPECT_EQ(std::string(e.what(), c.expected.size()), c.expected);
        }

        EXPECT_EQ(blob, nullptr);
    }
}

TEST_F(ShaderCompilerTest, SourceBlobFailureLeavesNoResult) {
    ShaderCompiler compiler(fakeCreateInstance);
    // A failure to wrap the source is printed and the call returns without an exception, unlike an
    // error in the shader text, which throws.
    fake.pinnedCreation = HRESULT(0x8007000Eu);
    IDxcBlob *blob = nullptr;
    testing::internal::CaptureStderr();
    compiler.compile("x", L"VSMain", L"lib_6_3", ShaderFormat::DXIL, &blob);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "CreateBlobFromPinned failed with error code 0x8007000E.\n");
    EXPECT_EQ(blob, nullptr);
    EXPECT_EQ(fake.compileCalls, 0);
}

TEST_F(ShaderCompilerTest, CreationFailuresAreReported) {
    {
        // The first failure ends the setup: the utils object is not requested afterwards, as the
        // list of created objects shows.
        fake.compilerCreation = Fail;
        testing::internal::CaptureStderr();
        ShaderCompiler compiler(fakeCreateInstance);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "DxcCreateInstance(DxcCompiler) failed with error code 0x80004005.\n");
        EXPECT_FALSE(compiler.isUsable());
        EXPECT_EQ(fake.created, std::vector<std::string>{ "compiler" });
    }

    {
        fake.compilerCreation = Ok;
        // Here the compiler object already exists when the second creation fails, so teardown also
        // checks that it is released.
        fake.utilsCreation = HRESULT(0x80070057u);
        testing::internal::CaptureStderr();
        ShaderCompiler compiler(fakeCreateInstance);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "DxcCreateInstance(DxcUtils) failed with error code 0x80070057.\n");
        EXPECT_FALSE(compiler.isUsable());
    }
}

TEST_F(ShaderCompilerTest, WithoutLibraryTheCompilerSaysSo) {
    testing::internal::CaptureStderr();
    // Built without a creation function. The missing library is reported on stderr and leaves the
    // object unusable, but construction doesn't throw.
    ShaderCompiler compiler;
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_NE(output.find("No shader compiler library is present"), std::string::npos) << output;
    EXPECT_FALSE(compiler.isUsable());
}

TEST_F(ShaderCompilerTest, LinksLibrariesInOrder) {
    ShaderCompiler compiler(fakeCreateInstance);
    // These hold the test's own references. Linking must leave them valid, as both are used for a
    // second link and released at the end.
    Blob *entryLibrary = new Blob();
    Blob *bodyLibrary = new Blob();
    IDxcBlob *libraries[] = { entryLibrary, bodyLibrary };
    const std::wstring names[] = { L"RasterVSEntry", L"RasterVSLibrary" };
    IDxcBlob *blob = nullptr;
    compiler.link(L"VSMain", L"vs_6_3", libraries, names, 2, &blob);
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(blobText(blob), "linked code");
    blob->Release();
    EXPECT_EQ(fake.registered, (std::vector<std::wstring>{ L"RasterVSEntry", L"RasterVSLibrary" }));
    // Linking refers to the libraries by the names they were registered under, in the same order.
    EXPECT_EQ(fake.linkedNames, fake.registered);
    EXPECT_EQ(fake.entry, L"VSMain");
    EXPECT_EQ(fake.profile, L"vs_6_3");
    EXPECT_FALSE(fake.definesOrIncludes);

    // Each link makes its own linker.
    blob = nullptr;
    compiler.link(L"PSMain", L"ps_6_3", libraries, names, 2, &blob);
    ASSERT_NE(blob, nullptr);
    blob->Release();
    EXPECT_EQ(std::count(fake.created.begin(), fake.created.end(), "linker"), 2);
    entryLibrary->Release();
    bodyLibrary->Release();
}

TEST_F(ShaderCompilerTest, LinkWithNoLibrariesGoesThroughTheResultCheck) {
    ShaderCompiler compiler(fakeCreateInstance);
    // The fake's Link succeeds as a call and returns a failed result, so the error reaches the
    // caller through the same check that compile errors take.
    fake.resultStatus = Fail;
    fake.errorText = "no libraries to link";
    IDxcBlob *blob = nullptr;
    EXPECT_THROW(
        {
            try {
                compiler.link(L"PSMain", L"ps_6_3", nullptr, nullptr, 0, &blob);
            }
            catch (const std::runtime_error &e) {
                EXPECT_STREQ(e.what(), "Shader compilation error: no libraries to link");
                // Rethrown after the text is checked, so that the surrounding EXPECT_THROW still
                // sees the exception.
                throw;
            }
        },
        std::runtime_error);
    EXPECT_TRUE(fake.registered.empty());
    // Zero, not the initial value, shows that Link was really called with an empty list.
    EXPECT_EQ(fake.linkedCount, 0u);
    EXPECT_EQ(blob, nullptr);
}

TEST_F(ShaderCompilerTest, LinkerAndRegistrationFailuresAreReported) {
    ShaderCompiler compiler(fakeCreateInstance);
    Blob *library0 = new Blob();
    IDxcBlob *libraries[] = { library0 };
    const std::wstring names[] = { L"RasterPSEntry" };
    IDxcBlob *blob = nullptr;

    // Two failures on one compiler: first no linker can be created, then a linker exists but
    // refuses the library. Both are printed and leave the output null, and Link isn't reached in
    // either case.
    fake.linkerCreation = Fail;
    testing::internal::CaptureStderr();
    compiler.link(L"PSMain", L"ps_6_3", libraries, names, 1, &blob);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DxcCreateInstance(DxcLinker) failed with error code 0x80004005.\n");

    fake.linkerCreation = Ok;
    fake.registration = HRESULT(0x80070057u);
    testing::internal::CaptureStderr();
    compiler.link(L"PSMain", L"ps_6_3", libraries, names, 1, &blob);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "RegisterLibrary failed with error code 0x80070057.\n");
    EXPECT_EQ(fake.linkCalls, 0);
    EXPECT_EQ(blob, nullptr);
    library0->Release();
}

// The DXIL build of a raster shader over the fake compiler library.
class RasterShaderDxilTest : public ShaderCompilerTest {
protected:
    // Recognisable texts in place of real libraries; the fake linker copies them into its log,
    // where they show which one was linked.
    static constexpr char VertexLibrary[] = "vertex library";
    static constexpr char PixelLibrary[] = "pixel library";
    static constexpr char PixelLibraryMS[] = "multisampled pixel library";

    Zaph::RasterLibraries libraries() const {
        Zaph::RasterLibraries l;
        l.vertex = VertexLibrary;
        // The length leaves out the terminating zero, which would otherwise appear in the logged
        // contents.
        l.vertexSize = std::strlen(VertexLibrary);
        l.pixel = PixelLibrary;
        l.pixelSize = std::strlen(PixelLibrary);
        l.pixelMS = PixelLibraryMS;
        l.pixelMSSize = std::strlen(PixelLibraryMS);
        return l;
    }

    // One fixed description, used to build the shader and again to generate the texts it is
    // compared with.
    static Zaph::ShaderDescription key() {
        Zaph::ShaderDescription d;
        d.ccL = 0x11111111;
        d.ccH = 0x22222222;
        d.omL = 0x00000030;
        d.omH = 0x00000000;
        d.flags = 0x8;
        return d;
    }

    std::unique_ptr<Zaph::RasterShader> build(uint32_t samples, const Zaph::RasterLibraries *libs, const ShaderCompiler *compiler) {
        tarnel::RenderMultisampling multisampling;
        multisampling.sampleCount = samples;
        return std::make_unique<Zaph::RasterShader>(&device, key(), nullptr, tarnel::RenderShaderFormat::DXIL, multisampling,
                                                    compiler, nullptr, libs);
    }

    // The shader keeps using this device, so it is a member of the fixture and outlives the
    // shaders made in the test bodies.
    tarnel::testing::RecordingDevice device;
};

TEST_F(RasterShaderDxilTest, CompilesBothTextsAsLibrariesAndLinksThemWithTheRasterLibraries) {
    for (const uint32_t samples : { 1u, 4u }) {
        SCOPED_TRACE(samples);
        // The fake lives through both rounds, so its lists are emptied to make the exact
        // comparisons below hold for the second one.
        fake.log.clear();
        fake.compiledSources.clear();
        ShaderCompiler compiler(fakeCreateInstance);
        const Zaph::RasterLibraries libs = libraries();
        auto shader = build(samples, &libs, &compiler);
        EXPECT_TRUE(shader->built());
        // The sample count changes just the pixel library; the vertex library is the same in both
        // rounds.
        const std::string pixelLibrary = samples > 1 ? PixelLibraryMS : PixelLibrary;
        // Both texts are compiled before the first link. Each link lists the freshly compiled
        // entry library first and the prebuilt raster library second.
        EXPECT_EQ(fake.log, (std::vector<std::string>{
                                "compile VSMain lib_6_3",
                                "compile PSMain lib_6_3",
                                "link VSMain vs_6_3 RasterVSEntry=compiled code RasterVSLibrary=vertex library",
                                "link PSMain ps_6_3 RasterPSEntry=compiled code RasterPSLibrary=" + pixelLibrary,
                            }));
        const Zaph::RasterShaderText text(key());
        // An assertion, because the next lines index both elements.
        ASSERT_EQ(fake.compiledSources.size(), 2u);
        EXPECT_EQ(fake.compiledSources[0], text.vertexShader);
        EXPECT_EQ(fake.compiledSources[1], text.pixelShader);
        EXPECT_EQ(fake.arguments, ShaderCompiler::compileArguments(L"lib_6_3", ShaderFormat::DXIL));
        shader.reset();
    }
    // TearDown checks that every blob (wrapped libraries, compiled texts, linked shaders) went.
}

TEST_F(RasterShaderDxilTest, AFailedCompileThrowsAndReleasesEverything) {
    ShaderCompiler compiler(fakeCreateInstance);
    fake.resultStatus = Fail;
    fake.errorText = "syntax";
    const Zaph::RasterLibraries libs = libraries();
    try {
        // The exception leaves the constructor, so the shader's destructor doesn't run. What had
        // been acquired until then must be released by its members, which teardown checks.
        build(1, &libs, &compiler);
        ADD_FAILURE() << "no error";
    }
    catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Shader compilation error: syntax");
    }
    // The error of the first compile ends the build before anything is linked.
    EXPECT_EQ(fake.linkCalls, 0);
}

TEST_F(RasterShaderDxilTest, WithoutLibrariesOrCompilerNothingIsBuilt) {
    ShaderCompiler compiler(fakeCreateInstance);
    testing::internal::CaptureStderr();
    auto embedded = build(1, nullptr, &compiler);  // this build embeds no DXIL libraries
    const Zaph::RasterLibraries libs = libraries();
    auto noCompiler = build(1, &libs, nullptr);
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(embedded->built());
    EXPECT_FALSE(noCompiler->built());
    // One line of output for each of the two shaders: a missing input is reported once and leaves
    // the shader unbuilt, without an exception.
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2) << output;
    EXPECT_EQ(fake.compileCalls, 0);
}
