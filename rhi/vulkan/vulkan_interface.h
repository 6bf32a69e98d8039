// The Vulkan interface: instance creation, the extension sets and device choice.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "rhi/render_interface.h"
#include "rhi/vulkan/vulkan_translate.h"

#include <volk.h>

namespace tarnel {

// Creates the Vulkan interface; null when the loader is missing or no instance can be made.
std::unique_ptr<RenderInterface> CreateVulkanInterface();

// Extension names the interface and its devices ask for. The optional sets start empty for
// instances; names added before creation are enabled whenever the driver offers them.
std::unordered_set<std::string>& VulkanRequiredInstanceExtensions();
std::unordered_set<std::string>& VulkanOptionalInstanceExtensions();
std::unordered_set<std::string>& VulkanRequiredDeviceExtensions();
std::unordered_set<std::string>& VulkanOptionalDeviceExtensions();

struct PhysicalDeviceCandidate {
    VkPhysicalDeviceType type;
    std::string name;
};

// The device to use: the first whose name is the preferred one, else the best type (discrete,
// integrated, virtual, CPU; the first of equals); devices of other types only by name. -1 for none.
int pickPhysicalDevice(const std::vector<PhysicalDeviceCandidate>& candidates, const std::string& preferredName);

// Prints "<call> failed with error code 0x%X.\n" to standard error.
void printVulkanError(const char* call, VkResult result);

class VulkanInterface : public RenderInterface {
public:
    VkInstance instance = VK_NULL_HANDLE;
    VkApplicationInfo appInfo = {};
    RenderInterfaceCapabilities capabilities;
    std::vector<std::string> deviceNames;

    VulkanInterface();
    ~VulkanInterface() override;
    std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName) override;
    const std::vector<std::string>& getDeviceNames() const override { return deviceNames; }
    const RenderInterfaceCapabilities& getCapabilities() const override { return capabilities; }
};

}  // namespace tarnel
