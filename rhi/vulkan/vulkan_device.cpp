// The Vulkan interface, device selection and creation, and the device's factories.

// The portability-subset features are declared with the provisional extensions.
#define VK_ENABLE_BETA_EXTENSIONS
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "rhi/vulkan/vulkan_backend.h"
#include "rhi/vulkan/vulkan_surface.h"

namespace tarnel {

namespace {

// Brings up Vulkan and creates the logical device on which the backend's objects are made. The
// interface constructor loads the library, checks extensions and creates the instance;
// createDevice then has the device constructor pick a GPU, query its optional features, enable the
// supported ones, open queues and set up memory allocation. Constructors report failure by leaving
// instance or vk null, which the creating functions turn into a null pointer. The capabilities
// recorded at the end of device creation steer later choices such as barrier stages and descriptor
// layouts. The extension sets are shared and mutable, so changes to them count only before the
// matching constructor runs.
constexpr uint32_t ApiVersion = VK_MAKE_API_VERSION(0, 1, 2, 0);

// Pushes a structure onto the front of a pNext chain, so the last one added comes first: adding A,
// then B gives B, A, null. The chain stores plain pointers, so each structure must outlive the
// Vulkan call that reads it. The old pNext is overwritten, which lets a structure be moved to a
// new chain once the previous one has been used.
template <typename T>
void appendToChain(void*& head, T& structure) {
    structure.pNext = head;
    head = &structure;
}

std::unordered_set<std::string> makeSet(std::initializer_list<const char*> names) {
    std::unordered_set<std::string> set;
    set.max_load_factor(1.0f);
    for (const char* name : names) set.insert(name);
    return set;
}

// Splits the offered names into the missing required ones and the offered optional ones.
template <typename Properties>
void matchExtensions(const std::vector<Properties>& offered, const std::unordered_set<std::string>& required,
                     const std::unordered_set<std::string>& optional, std::unordered_set<std::string>& missing,
                     std::unordered_set<std::string>& enabledOptional) {
    // Starts as the full required set and loses each name that is offered; what remains is
    // missing. With swapchain support required and offered, it ends up empty.
    missing = required;
    for (const Properties& extension : offered) {
        missing.erase(extension.extensionName);
        if (optional.count(extension.extensionName) != 0) enabledOptional.insert(extension.extensionName);
    }
}

// Ranks device kinds for pickPhysicalDevice, higher being better. Other kinds score 0, which never
// beats the starting score there, so such a device can be picked only by name.
int deviceTypeScore(VkPhysicalDeviceType type) {
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 3;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 4;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return 1;
    default: return 0;
    }
}

// Relies on the enum values running without a gap from OTHER (0) to CPU (4). Devices reporting a
// value outside that range are neither listed nor picked.
bool isDefinedDeviceType(VkPhysicalDeviceType type) {
    return type >= VK_PHYSICAL_DEVICE_TYPE_OTHER && type <= VK_PHYSICAL_DEVICE_TYPE_CPU;
}

RenderDeviceType toRenderDeviceType(VkPhysicalDeviceType type) {
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return RenderDeviceType::INTEGRATED;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return RenderDeviceType::DISCRETE;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return RenderDeviceType::VIRTUAL;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return RenderDeviceType::CPU;
    default: return RenderDeviceType::UNKNOWN;
    }
}

}  // namespace

// Built on first use and returned by reference, so names added before the interface is created
// become required too. The instance setup takes c_str pointers into this set, which stay valid
// because the set lives until the program ends.
std::unordered_set<std::string>& VulkanRequiredInstanceExtensions() {
    static std::unordered_set<std::string> set = makeSet({"VK_KHR_surface", VulkanWindowSurfaceExtension});
    return set;
}

std::unordered_set<std::string>& VulkanOptionalInstanceExtensions() {
    static std::unordered_set<std::string> set = makeSet({});
    return set;
}

// Names in this set must be offered by the chosen GPU, or the device constructor gives up. It is
// checked after the GPU is picked, so a missing extension does not lead to trying another GPU.
std::unordered_set<std::string>& VulkanRequiredDeviceExtensions() {
    static std::unordered_set<std::string> set = makeSet({"VK_KHR_swapchain"});
    return set;
}

// Offered names from this set are enabled on the device even when their features turn out to be
// unsupported; the capability flags, not the extension names, tell whether a feature can be used.
std::unordered_set<std::string>& VulkanOptionalDeviceExtensions() {
    static std::unordered_set<std::string> set = makeSet({
        "VK_EXT_descriptor_indexing", "VK_EXT_scalar_block_layout", "VK_EXT_robustness2",
        "VK_KHR_buffer_device_address", "VK_KHR_sampler_mirror_clamp_to_edge", "VK_KHR_acceleration_structure",
        "VK_KHR_ray_tracing_pipeline", "VK_KHR_pipeline_library", "VK_KHR_deferred_host_operations",
        "VK_EXT_sample_locations", "VK_EXT_load_store_op_none", "VK_KHR_present_id", "VK_KHR_present_wait",
        "VK_GOOGLE_display_timing", "VK_KHR_portability_subset",
    });
    return set;
}

void printVulkanError(const char* call, VkResult result) {
    // Error codes are negative, so the cast shows them in two's complement:
    // VK_ERROR_INITIALIZATION_FAILED, which is -3, prints as 0xFFFFFFFD.
    std::fprintf(stderr, "%s failed with error code 0x%X.\n", call, static_cast<uint32_t>(result));
}

// Interface.

std::unique_ptr<RenderInterface> CreateVulkanInterface() {
    auto renderInterface = std::make_unique<VulkanInterface>();
    // A constructor cannot return an error, so a null instance is the sign that one of its steps
    // failed.
    if (renderInterface->instance == VK_NULL_HANDLE) return nullptr;
    return renderInterface;
}

VulkanInterface::VulkanInterface() {
    // The Vulkan functions are pointers filled in by volk. Until this succeeds, none of them may
    // be called.
    VkResult result = volkInitialize();
    if (result != VK_SUCCESS) {
        printVulkanError("volkInitialize", VK_ERROR_INITIALIZATION_FAILED);
        return;
    }

    appInfo.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    appInfo.pApplicationName = "tarnel";
    appInfo.applicationVersion = VK_MAKE_VERSION(1, 0, 0);
    appInfo.pEngineName = "tarnel";
    appInfo.engineVersion = VK_MAKE_VERSION(1, 0, 0);
    appInfo.apiVersion = ApiVersion;

    // The usual two-call pattern: the first call asks for the count, the second fills the array.
    // The resize afterwards drops unused entries if the second call returned fewer.
    uint32_t extensionCount = 0;
    vkEnumerateInstanceExtensionProperties(nullptr, &extensionCount, nullptr);
    std::vector<VkExtensionProperties> offered(extensionCount);
    vkEnumerateInstanceExtensionProperties(nullptr, &extensionCount, offered.data());
    offered.resize(extensionCount);

    std::unordered_set<std::string> missing;
    std::unordered_set<std::string> enabledOptional;
    // Optional names that are not offered are dropped silently, while a missing required name ends
    // the setup with the instance still null.
    matchExtensions(offered, VulkanRequiredInstanceExtensions(), VulkanOptionalInstanceExtensions(), missing,
                    enabledOptional);
    if (!missing.empty()) {
        for (const std::string& name : missing) std::fprintf(stderr, "Missing required extension: %s.\n", name.c_str());
        std::fprintf(stderr, "Unable to create instance. Required extensions are missing.\n");
        return;
    }

    std::vector<const char*> enabled;
    for (const std::string& name : VulkanRequiredInstanceExtensions()) enabled.push_back(name.c_str());
    for (const std::string& name : enabledOptional) enabled.push_back(name.c_str());

    VkInstanceCreateInfo createInfo = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    createInfo.pApplicationInfo = &appInfo;
    createInfo.enabledExtensionCount = static_cast<uint32_t>(enabled.size());
    createInfo.ppEnabledExtensionNames = enabled.data();
    result = vkCreateInstance(&createInfo, nullptr, &instance);
    if (result != VK_SUCCESS) {
        printVulkanError("vkCreateInstance", result);
        // Keeps the destructor from destroying an instance that was never made.
        instance = VK_NULL_HANDLE;
        return;
    }

    // Loads the functions that need an instance. The device enumeration below and the destructor
    // depend on it.
    volkLoadInstance(instance);
    capabilities.shaderFormat = RenderShaderFormat::SPIRV;

    uint32_t deviceCount = 0;
    vkEnumeratePhysicalDevices(instance, &deviceCount, nullptr);
    std::vector<VkPhysicalDevice> devices(deviceCount);
    vkEnumeratePhysicalDevices(instance, &deviceCount, devices.data());
    for (uint32_t i = 0; i < deviceCount; i++) {
        VkPhysicalDeviceProperties properties;
        vkGetPhysicalDeviceProperties(devices[i], &properties);
        // Uses the same kind filter as pickPhysicalDevice, so a listed name can be passed to
        // createDevice as the preferred name.
        if (isDefinedDeviceType(properties.deviceType)) deviceNames.emplace_back(properties.deviceName);
    }
}

VulkanInterface::~VulkanInterface() {
    if (instance != VK_NULL_HANDLE) vkDestroyInstance(instance, nullptr);
}

std::unique_ptr<RenderDevice> VulkanInterface::createDevice(const std::string& preferredDeviceName) {
    auto device = std::make_unique<VulkanDevice>(this, preferredDeviceName);
    // The device constructor leaves vk null on its failure paths; destroying such a half-built
    // device here is fine because its destructor checks the handle.
    if (device->vk == VK_NULL_HANDLE) return nullptr;
    return device;
}

// Memory.

VkResult VulkanMemoryBackend::allocate(uint32_t memoryTypeIndex, VkDeviceSize size, VkBuffer dedicatedBuffer,
                                       VkImage dedicatedImage, VkDeviceMemory* memory) {
    VkMemoryAllocateInfo allocateInfo = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocateInfo.allocationSize = size;
    allocateInfo.memoryTypeIndex = memoryTypeIndex;
    // The optional structures are declared outside their branches so that they still exist when
    // vkAllocateMemory walks the chain.
    void* chain = nullptr;
    VkMemoryAllocateFlagsInfo flagsInfo = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO};
    // Vulkan requires this flag on memory that backs buffers whose device address is taken. The
    // backend is told at construction whether that feature was enabled.
    if (deviceAddress_) {
        flagsInfo.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
        appendToChain(chain, flagsInfo);
    }
    VkMemoryDedicatedAllocateInfo dedicatedInfo = {VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO};
    // A dedicated allocation belongs to one buffer or one image, so at most one of the two handles
    // may be set. With both null, the memory is an ordinary block.
    if (dedicatedBuffer != VK_NULL_HANDLE || dedicatedImage != VK_NULL_HANDLE) {
        dedicatedInfo.buffer = dedicatedBuffer;
        dedicatedInfo.image = dedicatedImage;
        appendToChain(chain, dedicatedInfo);
    }
    allocateInfo.pNext = chain;
    return vkAllocateMemory(device_, &allocateInfo, nullptr, memory);
}

void VulkanMemoryBackend::free(VkDeviceMemory memory) { vkFreeMemory(device_, memory, nullptr); }

VkResult VulkanMemoryBackend::map(VkDeviceMemory memory, void** data) {
    // Maps the whole allocation from offset 0. Vulkan allows a memory object to be mapped only
    // once at a time, so users of parts of a block must share this pointer.
    return vkMapMemory(device_, memory, 0, VK_WHOLE_SIZE, 0, data);
}

void VulkanMemoryBackend::unmap(VkDeviceMemory memory) { vkUnmapMemory(device_, memory); }

// Device.

uint32_t pickQueueFamily(const std::vector<VkQueueFamilyProperties>& families, VkQueueFlags required,
                         std::vector<bool>& used) {
    int pick = -1;
    int pickBits = 0;
    for (uint32_t i = 0; i < families.size(); i++) {
        const VkQueueFlags flags = families[i].queueFlags;
        if ((flags & required) != required) continue;
        const int bits = std::popcount(flags);
        bool take = pick < 0 || bits < pickBits;
        // On equal flag counts, a later family replaces the current pick if it has more queues, or
        // if the pick already serves an earlier request and the later family does not. The index
        // is valid here, since a negative pick has already set take.
        if (!take && bits == pickBits) {
            const auto& current = families[static_cast<uint32_t>(pick)];
            take = families[i].queueCount > current.queueCount ||
                   (used[static_cast<uint32_t>(pick)] && !used[i]);
        }
        if (take) {
            pick = static_cast<int>(i);
            pickBits = bits;
        }
    }
    const uint32_t family = pick < 0 ? 0 : static_cast<uint32_t>(pick);
    // The bounds test covers an empty family list, where the fallback 0 has no entry to mark.
    if (family < used.size()) used[family] = true;
    return family;
}

// Returns an index into candidates, or -1 if none qualifies. The first exact name match wins
// whatever its score; otherwise the highest score does, and the first of equals stays. For a CPU,
// a discrete and an integrated device (1, 4, 3) without a name match, the result is 1.
int pickPhysicalDevice(const std::vector<PhysicalDeviceCandidate>& candidates, const std::string& preferredName) {
    int chosen = -1;
    int bestScore = 0;
    for (size_t i = 0; i < candidates.size(); i++) {
        if (!isDefinedDeviceType(candidates[i].type)) continue;
        const int score = deviceTypeScore(candidates[i].type);
        const bool nameMatch = preferredName == candidates[i].name;
        if (nameMatch || score > bestScore) {
            chosen = static_cast<int>(i);
            // Stops at once, so that a later device with a better score cannot replace the
            // requested one.
            if (nameMatch) break;
            bestScore = score;
        }
    }
    return chosen;
}

// Works in a fixed order: pick the GPU, check extensions, query features, choose queues, create
// the device, then set up memory and capabilities. Each early return happens before vk holds a
// device, which is how createDevice notices the failure.
VulkanDevice::VulkanDevice(VulkanInterface* renderInterface, const std::string& preferredDeviceName)
    : renderInterface(renderInterface) {
    uint32_t deviceCount = 0;
    vkEnumeratePhysicalDevices(renderInterface->instance, &deviceCount, nullptr);
    if (deviceCount == 0) {
        std::fprintf(stderr, "Unable to find devices that support Vulkan.\n");
        return;
    }
    std::vector<VkPhysicalDevice> devices(deviceCount);
    vkEnumeratePhysicalDevices(renderInterface->instance, &deviceCount, devices.data());

    std::vector<PhysicalDeviceCandidate> candidates;
    std::vector<VkPhysicalDeviceProperties> properties(deviceCount);
    for (uint32_t i = 0; i < deviceCount; i++) {
        vkGetPhysicalDeviceProperties(devices[i], &properties[i]);
        // One candidate per device, in the same order, so the picked index is valid for devices
        // and properties as well. Kinds that cannot be used are added too and skipped by the
        // picker.
        candidates.push_back({properties[i].deviceType, properties[i].deviceName});
    }
    const int chosen = pickPhysicalDevice(candidates, preferredDeviceName);
    if (chosen >= 0) {
        const VkPhysicalDeviceProperties& chosenProperties = properties[static_cast<size_t>(chosen)];
        physicalDevice = devices[static_cast<size_t>(chosen)];
        description.name = chosenProperties.deviceName;
        description.type = toRenderDeviceType(chosenProperties.deviceType);
        description.vendor = chosenProperties.vendorID;
        description.driverVersion = chosenProperties.driverVersion;
    }
    if (physicalDevice == VK_NULL_HANDLE) {
        std::fprintf(stderr, "Unable to find a device with the required features.\n");
        return;
    }

    uint32_t extensionCount = 0;
    vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &extensionCount, nullptr);
    std::vector<VkExtensionProperties> offered(extensionCount);
    vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &extensionCount, offered.data());
    offered.resize(extensionCount);
    std::unordered_set<std::string> missing;
    std::unordered_set<std::string> enabledOptional;
    matchExtensions(offered, VulkanRequiredDeviceExtensions(), VulkanOptionalDeviceExtensions(), missing,
                    enabledOptional);
    if (!missing.empty()) {
        for (const std::string& name : missing) std::fprintf(stderr, "Missing required extension: %s.\n", name.c_str());
        std::fprintf(stderr, "Unable to create device. Required extensions are missing.\n");
        return;
    }
    // Answers only for optional extensions that the GPU offers; a required name such as
    // VK_KHR_swapchain would give false.
    auto enabled = [&](const char* name) { return enabledOptional.count(name) != 0; };

    // Kept in a member because its limits are needed later, for the allocator, the maximum texture
    // size and the sample counts.
    vkGetPhysicalDeviceProperties(physicalDevice, &physicalDeviceProperties);

    // Ask what each optional extension group offers.
    VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    VkPhysicalDeviceDescriptorIndexingFeatures indexingFeatures = {
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES};
    VkPhysicalDeviceScalarBlockLayoutFeatures scalarFeatures = {
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SCALAR_BLOCK_LAYOUT_FEATURES};
    VkPhysicalDevicePresentIdFeaturesKHR presentIdFeatures = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR};
    VkPhysicalDevicePresentWaitFeaturesKHR presentWaitFeatures = {
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR};
    VkPhysicalDeviceRobustness2FeaturesEXT robustnessFeatures = {
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT};
    VkPhysicalDeviceBufferDeviceAddressFeatures addressFeatures = {
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES};
    VkPhysicalDevicePortabilitySubsetFeaturesKHR portabilityFeatures = {
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PORTABILITY_SUBSET_FEATURES_KHR};
    VkPhysicalDeviceRayTracingPipelineFeaturesKHR rtPipelineFeatures = {
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR};
    VkPhysicalDeviceAccelerationStructureFeaturesKHR accelerationFeatures = {
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR};

    // These extensions are useful only together, so their features are queried for both or for
    // neither.
    const bool presentPair = enabled("VK_KHR_present_id") && enabled("VK_KHR_present_wait");
    const bool rtPair = enabled("VK_KHR_ray_tracing_pipeline") && enabled("VK_KHR_acceleration_structure");
    void* queryChain = nullptr;
    // Only structures of offered extensions may be chained. The others keep their zero-initialised
    // features and so read as unsupported.
    if (enabled("VK_EXT_descriptor_indexing")) appendToChain(queryChain, indexingFeatures);
    if (enabled("VK_EXT_scalar_block_layout")) appendToChain(queryChain, scalarFeatures);
    if (presentPair) {
        appendToChain(queryChain, presentIdFeatures);
        appendToChain(queryChain, presentWaitFeatures);
    }
    if (enabled("VK_EXT_robustness2")) appendToChain(queryChain, robustnessFeatures);
    if (enabled("VK_KHR_buffer_device_address")) appendToChain(queryChain, addressFeatures);
    if (enabled("VK_KHR_portability_subset")) appendToChain(queryChain, portabilityFeatures);
    if (rtPair) {
        appendToChain(queryChain, rtPipelineFeatures);
        appendToChain(queryChain, accelerationFeatures);
    }
    features.pNext = queryChain;
    // Fills the chained structures and the core features in a single call. After this the query
    // chain is no longer needed and its structures can be linked anew.
    vkGetPhysicalDeviceFeatures2(physicalDevice, &features);

    // Ray tracing and sample location limits are properties, not features, and need their own
    // query. The results are stored in members because they are used beyond this constructor.
    if (rtPair || enabled("VK_EXT_sample_locations")) {
        VkPhysicalDeviceProperties2 properties2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
        void* propertiesChain = nullptr;
        // The type tags must be set before the call, as the driver recognises chained structures
        // by them.
        rtPipelineProperties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_PROPERTIES_KHR;
        sampleLocationProperties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLE_LOCATIONS_PROPERTIES_EXT;
        if (rtPair) appendToChain(propertiesChain, rtPipelineProperties);
        if (enabled("VK_EXT_sample_locations")) appendToChain(propertiesChain, sampleLocationProperties);
        properties2.pNext = propertiesChain;
        vkGetPhysicalDeviceProperties2(physicalDevice, &properties2);
        // Unlinks the members again, so that a copy or a later chain does not carry a pointer from
        // this query.
        rtPipelineProperties.pNext = nullptr;
        sampleLocationProperties.pNext = nullptr;
    }

    // Chain, as answered, each group whose key features are present.
    void* createChain = nullptr;
    const bool rtSupported = rtPair && rtPipelineFeatures.rayTracingPipeline && accelerationFeatures.accelerationStructure;
    if (rtSupported) {
        appendToChain(createChain, rtPipelineFeatures);
        appendToChain(createChain, accelerationFeatures);
    }
    // Partially bound descriptors and variable counts are what the descriptor set layout uses for
    // a boundless last range. If one of the tested features is absent, the layout falls back to a
    // fixed count.
    const bool indexingSupported = enabled("VK_EXT_descriptor_indexing") &&
                                   indexingFeatures.descriptorBindingPartiallyBound &&
                                   indexingFeatures.descriptorBindingVariableDescriptorCount &&
                                   indexingFeatures.runtimeDescriptorArray;
    if (indexingSupported) appendToChain(createChain, indexingFeatures);
    const bool scalarSupported = enabled("VK_EXT_scalar_block_layout") && scalarFeatures.scalarBlockLayout;
    if (scalarSupported) appendToChain(createChain, scalarFeatures);
    const bool presentWaitSupported = presentPair && presentIdFeatures.presentId && presentWaitFeatures.presentWait;
    if (presentWaitSupported) {
        appendToChain(createChain, presentIdFeatures);
        appendToChain(createChain, presentWaitFeatures);
    }
    // Stored in a member and decides at the end of this constructor whether nullBuffer is needed.
    nullDescriptorSupported = enabled("VK_EXT_robustness2") && robustnessFeatures.nullDescriptor;
    if (nullDescriptorSupported) appendToChain(createChain, robustnessFeatures);
    const bool addressSupported = enabled("VK_KHR_buffer_device_address") && addressFeatures.bufferDeviceAddress;
    if (addressSupported) appendToChain(createChain, addressFeatures);
    // Chained without testing a feature: Vulkan demands that this extension be enabled wherever it
    // is offered, and its structure states which parts of the standard the device supports.
    if (enabled("VK_KHR_portability_subset")) appendToChain(createChain, portabilityFeatures);

    uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> families(familyCount);
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, families.data());
    std::vector<bool> familyUsed(familyCount, false);
    // Slot 0 needs graphics, compute and transfer, slot 1 compute and transfer, slot 2 transfer
    // alone. The most demanding request goes first, so the used marks steer the later ones to
    // other families on a tie. Several slots may still name the same family, as on a GPU that has
    // only one.
    queueFamilyIndices[0] =
        pickQueueFamily(families, VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT, familyUsed);
    queueFamilyIndices[1] = pickQueueFamily(families, VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT, familyUsed);
    queueFamilyIndices[2] = pickQueueFamily(families, VK_QUEUE_TRANSFER_BIT, familyUsed);

    // Indexed by family and then by queue. Unused families keep an empty inner vector, so a family
    // index can be used directly.
    queues.resize(familyCount);
    static const float priorities[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    std::vector<VkDeviceQueueCreateInfo> queueInfos;
    for (uint32_t i = 0; i < familyCount; i++) {
        // Walking over the families instead of the three slots gives one entry per family, as
        // Vulkan forbids naming a family twice.
        if (!familyUsed[i]) continue;
        VkDeviceQueueCreateInfo queueInfo = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
        queueInfo.queueFamilyIndex = i;
        // Capped at the length of priorities, which Vulkan reads once per queue: a family with 16
        // queues opens 4, one with 2 opens 2.
        queueInfo.queueCount = std::min(families[i].queueCount, 4u);
        queueInfo.pQueuePriorities = priorities;
        queueInfos.push_back(queueInfo);
        queues[i].resize(queueInfo.queueCount);
    }

    std::vector<const char*> extensionNames;
    for (const std::string& name : VulkanRequiredDeviceExtensions()) extensionNames.push_back(name.c_str());
    // These pointers refer to strings in enabledOptional, which must stay unchanged until
    // vkCreateDevice has returned.
    for (const std::string& name : enabledOptional) extensionNames.push_back(name.c_str());

    VkDeviceCreateInfo createInfo = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    createInfo.pNext = createChain;
    createInfo.queueCreateInfoCount = static_cast<uint32_t>(queueInfos.size());
    createInfo.pQueueCreateInfos = queueInfos.data();
    createInfo.enabledExtensionCount = static_cast<uint32_t>(extensionNames.size());
    createInfo.ppEnabledExtensionNames = extensionNames.data();
    // Enables each core feature the GPU reported. Vulkan does not allow this pointer together with
    // a VkPhysicalDeviceFeatures2 in the chain, which is why pNext gets createChain and not
    // features.
    createInfo.pEnabledFeatures = &features.features;
    VkResult result = vkCreateDevice(physicalDevice, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        printVulkanError("vkCreateDevice", result);
        // Keeps the destructor from calling vkDestroyDevice on an invalid handle.
        vk = VK_NULL_HANDLE;
        return;
    }

    // Fetches exactly the queues requested above, since the inner vectors were sized from
    // queueCount; unused families are passed over.
    for (uint32_t family = 0; family < familyCount; family++) {
        for (uint32_t index = 0; index < queues[family].size(); index++) {
            vkGetDeviceQueue(vk, family, index, &queues[family][index].vk);
        }
    }

    VkPhysicalDeviceMemoryProperties memoryProperties;
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memoryProperties);
    // The allocator holds on to this backend, so the backend has to be made first and released
    // last. It also learns here whether allocations need the device address flag.
    memoryBackend = std::make_unique<VulkanMemoryBackend>(vk, addressSupported);
    allocator = std::make_unique<vkmem::Allocator>(memoryProperties,
                                                   physicalDeviceProperties.limits.bufferImageGranularity,
                                                   *memoryBackend);

    // Takes the largest device-local heap, not the sum: heaps of 8 GiB and 256 MiB report 8 GiB.
    VkDeviceSize largestDeviceLocalHeap = 0;
    for (uint32_t i = 0; i < memoryProperties.memoryHeapCount; i++) {
        if (memoryProperties.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
            largestDeviceLocalHeap = std::max(largestDeviceLocalHeap, memoryProperties.memoryHeaps[i].size);
    }
    description.dedicatedVideoMemory = largestDeviceLocalHeap;
    bool unifiedMemory = false;
    // Limited to integrated GPUs, because discrete ones can also offer memory that is both
    // device-local and host-visible without sharing it with the CPU.
    if (description.type == RenderDeviceType::INTEGRATED) {
        for (uint32_t i = 0; i < memoryProperties.memoryTypeCount; i++) {
            const VkMemoryPropertyFlags flags = memoryProperties.memoryTypes[i].propertyFlags;
            if ((flags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) && (flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT))
                unifiedMemory = true;
        }
    }

    capabilities.geometryShader = features.features.geometryShader;
    capabilities.raytracing = rtSupported;
    capabilities.raytracingStateUpdate = false;
    // The reported sample count mask decides, not the mere presence of the extension.
    capabilities.sampleLocations = sampleLocationProperties.sampleLocationSampleCounts != 0;
    capabilities.resolveModes = true;
    capabilities.programmableSamplePositions = false;
    capabilities.descriptorIndexing = indexingSupported;
    capabilities.scalarBlockLayout = scalarSupported;
    capabilities.bufferDeviceAddress = addressSupported;
    capabilities.samplerMirrorClampToEdge = enabled("VK_KHR_sampler_mirror_clamp_to_edge");
    capabilities.presentWait = presentWaitSupported;
    capabilities.displayTiming = enabled("VK_GOOGLE_display_timing");
    capabilities.maxTextureSize = physicalDeviceProperties.limits.maxImageDimension2D;
    // The limit is 512 MiB and the comparison is strict, so a heap of exactly that size gives
    // false.
    capabilities.preferHDR = largestDeviceLocalHeap > 0x20000000;
    capabilities.triangleFan = true;
    capabilities.dynamicDepthBias = true;
    capabilities.uma = unifiedMemory;
    capabilities.gpuUploadHeap = unifiedMemory;
    capabilities.timestampQueries = true;

    loadStoreOpNoneSupported = enabled("VK_EXT_load_store_op_none");

    // Vulkan accepts a null vertex buffer only with the nullDescriptor feature, so devices without
    // it get a small real buffer. It is created last, when the allocator and the capabilities are
    // in place.
    if (!nullDescriptorSupported) {
        nullBuffer = std::make_unique<VulkanBuffer>(this, nullptr,
                                                    RenderBufferDesc{16, RenderHeapType::DEFAULT,
                                                                     RenderBufferFlag::VERTEX, false});
    }
}

// The order is fixed by dependencies: the buffer gives back its memory to the allocator, the
// allocator frees its blocks through the backend, and the backend calls into the device. After an
// early constructor return the pointers are empty and the resets do nothing. Objects made by the
// factories must be gone before this runs.
VulkanDevice::~VulkanDevice() {
    nullBuffer.reset();
    allocator.reset();
    memoryBackend.reset();
    if (vk != VK_NULL_HANDLE) vkDestroyDevice(vk, nullptr);
}

// Returns a bit mask in which each bit's value is a sample count, so 0x5 means 1 and 4 samples.
// The answer comes from the general framebuffer limits for depth or color, not from a query about
// the specific format.
uint32_t VulkanDevice::getSampleCountsSupported(RenderFormat format) const {
    const VkPhysicalDeviceLimits& limits = physicalDeviceProperties.limits;
    if (format == RenderFormat::D32_FLOAT || format == RenderFormat::D32_FLOAT_S8_UINT ||
        format == RenderFormat::D16_UNORM)
        return limits.framebufferDepthSampleCounts;
    return limits.framebufferColorSampleCounts;
}

// Translates the portable stage bits into Vulkan stages and combines them; COMPUTE with COPY on a
// device without ray tracing gives the compute shader, transfer and host stages. An input without
// known bits gives 0.
VkPipelineStageFlags VulkanDevice::toStageFlags(uint32_t barrierStages) const {
    VkPipelineStageFlags flags = 0;
    if (barrierStages & RenderBarrierStage::GRAPHICS) {
        flags |= VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT | VK_PIPELINE_STAGE_VERTEX_INPUT_BIT |
                 VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT |
                 VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT |
                 VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        // Vulkan forbids naming this stage when the geometry shader feature is not enabled.
        if (capabilities.geometryShader) flags |= VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT;
    }
    if (barrierStages & RenderBarrierStage::COMPUTE) {
        flags |= VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
        // Ray tracing shaders and acceleration structure builds count as compute work here. Their
        // stages may be named only when the feature is enabled.
        if (capabilities.raytracing) {
            flags |= VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR |
                     VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR;
        }
    }
    // The host stage is included so that CPU access to mapped memory is covered along with the
    // copies.
    if (barrierStages & RenderBarrierStage::COPY) flags |= VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT;
    return flags;
}

// Factories.

std::unique_ptr<RenderDescriptorSet> VulkanDevice::createDescriptorSet(const RenderDescriptorSetDesc& desc) {
    return std::make_unique<VulkanDescriptorSet>(this, desc);
}

std::unique_ptr<RenderShader> VulkanDevice::createShader(const void* data, uint64_t size, const char* entryPointName,
                                                         RenderShaderFormat format) {
    return std::make_unique<VulkanShader>(this, data, size, entryPointName, format);
}

std::unique_ptr<RenderSampler> VulkanDevice::createSampler(const RenderSamplerDesc& desc) {
    return std::make_unique<VulkanSampler>(this, desc);
}

std::unique_ptr<RenderPipeline> VulkanDevice::createComputePipeline(const RenderComputePipelineDesc& desc) {
    return std::make_unique<VulkanComputePipeline>(this, desc);
}

std::unique_ptr<RenderPipeline> VulkanDevice::createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) {
    return std::make_unique<VulkanGraphicsPipeline>(this, desc);
}

// Builds the pipeline from desc alone, in keeping with raytracingStateUpdate being reported as
// false.
std::unique_ptr<RenderPipeline> VulkanDevice::createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                                       const RenderPipeline* previousPipeline) {
    return std::make_unique<VulkanRaytracingPipeline>(this, desc);
}

std::unique_ptr<RenderCommandQueue> VulkanDevice::createCommandQueue(RenderCommandListType type) {
    return std::make_unique<VulkanCommandQueue>(this, type);
}

// A buffer or texture whose object or memory could not be made is no buffer or texture: callers
// get null, never an object that maps to nothing.
std::unique_ptr<RenderBuffer> VulkanDevice::createBuffer(const RenderBufferDesc& desc) {
    auto buffer = std::make_unique<VulkanBuffer>(this, nullptr, desc);
    if (buffer->vk == VK_NULL_HANDLE) return nullptr;
    return buffer;
}

std::unique_ptr<RenderTexture> VulkanDevice::createTexture(const RenderTextureDesc& desc) {
    auto texture = std::make_unique<VulkanTexture>(this, nullptr, desc);
    if (texture->vk == VK_NULL_HANDLE) return nullptr;
    return texture;
}

std::unique_ptr<RenderAccelerationStructure> VulkanDevice::createAccelerationStructure(
    const RenderAccelerationStructureDesc& desc) {
    return std::make_unique<VulkanAccelerationStructure>(this, desc);
}

std::unique_ptr<RenderPool> VulkanDevice::createPool(const RenderPoolDesc& desc) {
    return std::make_unique<VulkanPool>(this, desc);
}

std::unique_ptr<RenderPipelineLayout> VulkanDevice::createPipelineLayout(const RenderPipelineLayoutDesc& desc) {
    return std::make_unique<VulkanPipelineLayout>(this, desc);
}

std::unique_ptr<RenderCommandFence> VulkanDevice::createCommandFence() {
    return std::make_unique<VulkanCommandFence>(this);
}

std::unique_ptr<RenderCommandSemaphore> VulkanDevice::createCommandSemaphore() {
    return std::make_unique<VulkanCommandSemaphore>(this);
}

std::unique_ptr<RenderFramebuffer> VulkanDevice::createFramebuffer(const RenderFramebufferDesc& desc) {
    return std::make_unique<VulkanFramebuffer>(this, desc);
}

std::unique_ptr<RenderQueryPool> VulkanDevice::createQueryPool(uint32_t queryCount) {
    return std::make_unique<VulkanQueryPool>(this, queryCount);
}

VkRenderPass CreateVulkanRenderPass(VulkanDevice* device, const VkFormat* colorFormats, uint32_t colorCount,
                                    VkFormat depthFormat, VkSampleCountFlagBits sampleCount) {
    return device->createRenderPass(colorFormats, colorCount, depthFormat, sampleCount);
}

// Gives code outside the device class access to the pool creation. The pool holds one set, a null
// handle means failure, and destroying the pool is the caller's task.
VkDescriptorPool CreateVulkanDescriptorPool(VulkanDevice* device,
                                            const std::unordered_map<VkDescriptorType, uint32_t>& typeCounts,
                                            bool updateAfterBind) {
    return device->createDescriptorPool(typeCounts, updateAfterBind);
}

}  // namespace tarnel
