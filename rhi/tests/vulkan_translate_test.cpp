/*
 * Compares the results of plain functions against fixed expectations: the first four tests cover
 * the conversions from render-interface enums and flags to Vulkan values plus some timing and size
 * arithmetic, the last two the choice of queue families and of a physical device. The calls take
 * numbers, flags and small structs, so no Vulkan device is created. Larger inputs sit in local
 * case tables walked by one loop, which streams the failing case into the message. The tests share
 * no state; only the queue family test carries state between calls, within one case.
 */
#include "rhi/vulkan/vulkan_translate.h"

#include <gtest/gtest.h>

namespace tarnel {
namespace {

// The table pins single mappings and the loop after it looks for gaps. Typeless formats have no
// Vulkan equivalent, so a concrete format of the same layout is expected: UNORM for R8G8B8A8,
// SFLOAT for R32. A value outside the enum, such as 200, has to give VK_FORMAT_UNDEFINED.
TEST(VulkanTranslateTest, Formats) {
    struct Case {
        RenderFormat format;
        VkFormat expected;
    };
    const Case cases[] = {
        {RenderFormat::B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM},
        {RenderFormat::R16G16B16A16_UNORM, VK_FORMAT_R16G16B16A16_UNORM},
        {RenderFormat::R8G8B8A8_TYPELESS, VK_FORMAT_R8G8B8A8_UNORM},
        {RenderFormat::R32_TYPELESS, VK_FORMAT_R32_SFLOAT},
        {RenderFormat::D32_FLOAT, VK_FORMAT_D32_SFLOAT},
        {RenderFormat::D32_FLOAT_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT},
        {RenderFormat::D16_UNORM, VK_FORMAT_D16_UNORM},
        {RenderFormat::R32G32_UINT, VK_FORMAT_R32G32_UINT},
        {RenderFormat::R32G32_SINT, VK_FORMAT_R32G32_SINT},
        {RenderFormat::R8_SINT, VK_FORMAT_R8_SINT},
        {RenderFormat::BC1_TYPELESS, VK_FORMAT_BC1_RGBA_UNORM_BLOCK},
        {RenderFormat::BC1_UNORM_SRGB, VK_FORMAT_BC1_RGBA_SRGB_BLOCK},
        {RenderFormat::BC4_SNORM, VK_FORMAT_BC4_SNORM_BLOCK},
        {RenderFormat::BC6H_SF16, VK_FORMAT_BC6H_SFLOAT_BLOCK},
        {RenderFormat::BC7_UNORM_SRGB, VK_FORMAT_BC7_SRGB_BLOCK},
        {RenderFormat::UNKNOWN, VK_FORMAT_UNDEFINED},
        {static_cast<RenderFormat>(200), VK_FORMAT_UNDEFINED},
    };
    // The format is streamed as a number so that a failure shows which row was wrong.
    for (const Case& c : cases) EXPECT_EQ(toVkFormat(c.format), c.expected) << static_cast<uint32_t>(c.format);
    // Every defined format has a Vulkan counterpart.
    for (uint32_t value = 1; value <= 74; value++) {
        // Only the presence of a mapping is checked here, so a wrong but defined format passes
        // unless the table above lists it. A format numbered above 74 needs a higher loop limit to
        // be covered.
        EXPECT_NE(toVkFormat(static_cast<RenderFormat>(value)), VK_FORMAT_UNDEFINED) << value;
    }
}

// Covers one or two entries of each enum conversion, then the values that have no counterpart.
TEST(VulkanTranslateTest, LayoutsAndOperations) {
    // Vulkan performs resolves as transfer operations, so the resolve layouts share the transfer
    // layouts with copies.
    EXPECT_EQ(toVkImageLayout(RenderTextureLayout::RESOLVE_SOURCE), toVkImageLayout(RenderTextureLayout::COPY_SOURCE));
    EXPECT_EQ(toVkImageLayout(RenderTextureLayout::RESOLVE_DEST), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    EXPECT_EQ(toVkImageLayout(RenderTextureLayout::PRESENT), VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    EXPECT_EQ(toVkImageLayout(RenderTextureLayout::UNKNOWN), VK_IMAGE_LAYOUT_UNDEFINED);
    // An unmapped layout falls back to UNDEFINED, a real Vulkan layout, whereas the operation
    // conversions below signal failure with VulkanInvalidValue.
    EXPECT_EQ(toVkImageLayout(static_cast<RenderTextureLayout>(99)), VK_IMAGE_LAYOUT_UNDEFINED);

    EXPECT_EQ(toVkCompareOp(RenderComparisonFunction::NEVER), VK_COMPARE_OP_NEVER);
    EXPECT_EQ(toVkCompareOp(RenderComparisonFunction::ALWAYS), VK_COMPARE_OP_ALWAYS);
    EXPECT_EQ(toVkStencilOp(RenderStencilOp::DECREMENT_AND_WRAP), VK_STENCIL_OP_DECREMENT_AND_WRAP);
    EXPECT_EQ(toVkBlendOp(RenderBlendOperation::REV_SUBTRACT), VK_BLEND_OP_REVERSE_SUBTRACT);
    EXPECT_EQ(toVkBlendFactor(RenderBlend::BLEND_FACTOR), VK_BLEND_FACTOR_CONSTANT_COLOR);
    EXPECT_EQ(toVkBlendFactor(RenderBlend::INV_SRC1_ALPHA), VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA);
    EXPECT_EQ(toVkLogicOp(RenderLogicOperation::EQUIV), VK_LOGIC_OP_EQUIVALENT);
    EXPECT_EQ(toVkLogicOp(RenderLogicOperation::NOOP), VK_LOGIC_OP_NO_OP);

    // Unknown and out-of-table values give no valid Vulkan value.
    EXPECT_EQ(uint32_t(toVkCompareOp(RenderComparisonFunction::UNKNOWN)), VulkanInvalidValue);
    // The number 9 lies outside the comparison functions. The result is cast to uint32_t because
    // VulkanInvalidValue is not an enumerator of the Vulkan type.
    EXPECT_EQ(uint32_t(toVkCompareOp(static_cast<RenderComparisonFunction>(9))), VulkanInvalidValue);
    EXPECT_EQ(uint32_t(toVkStencilOp(RenderStencilOp::UNKNOWN)), VulkanInvalidValue);
    EXPECT_EQ(uint32_t(toVkBlendFactor(RenderBlend::UNKNOWN)), VulkanInvalidValue);
    EXPECT_EQ(uint32_t(toVkBlendOp(static_cast<RenderBlendOperation>(6))), VulkanInvalidValue);
    EXPECT_EQ(uint32_t(toVkLogicOp(RenderLogicOperation::UNKNOWN)), VulkanInvalidValue);
}

// Usage bits are compared for equality, so an extra bit fails the test just as a missing one does.
TEST(VulkanTranslateTest, BufferAndImageUsage) {
    // The deviceAddress member says whether the device address bit may be added, which then
    // depends on the flags as well.
    struct Case {
        uint32_t flags;
        bool deviceAddress;
        VkBufferUsageFlags expected;
    };
    // CONSTANT appears with and without device addresses to show that the address bit follows the
    // switch. VERTEX with the switch on still gets no address bit, and UNORDERED_ACCESS alone adds
    // no usage. STORAGE on a FORMATTED buffer yields both the storage texel bit and the plain
    // storage bit.
    const Case cases[] = {
        {RenderBufferFlag::FORMATTED, false, VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT},
        {RenderBufferFlag::FORMATTED | RenderBufferFlag::STORAGE, false,
         VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT |
             VK_BUFFER_USAGE_STORAGE_BUFFER_BIT},
        {RenderBufferFlag::CONSTANT, true, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT},
        {RenderBufferFlag::CONSTANT, false, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT},
        {RenderBufferFlag::VERTEX, true, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT},
        {RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH, true,
         VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT},
        {RenderBufferFlag::UNORDERED_ACCESS, true, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(toVkBufferUsage(c.flags, c.deviceAddress), c.expected) << c.flags;

    // Copy and sampling usage is expected on an image even with no flags, and the flags only add
    // to it.
    const VkImageUsageFlags base =
        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    EXPECT_EQ(toVkImageUsage(0), base);
    EXPECT_EQ(toVkImageUsage(RenderTextureFlag::DEPTH_TARGET | RenderTextureFlag::STORAGE),
              base | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_STORAGE_BIT);
    // Vulkan wants a barrier on a combined depth-stencil image to name both aspects, unless
    // separate layouts are enabled, while a view that is sampled may name just one. Hence
    // barrierAspect gives depth and stencil here, and viewAspect depth alone.
    EXPECT_EQ(barrierAspect(RenderTextureFlag::DEPTH_TARGET, RenderFormat::D32_FLOAT_S8_UINT),
              VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT));
    EXPECT_EQ(viewAspect(RenderTextureFlag::DEPTH_TARGET), VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT));
    EXPECT_EQ(toVkShaderStageFlags(RenderShaderStageFlag::INTERSECTION | RenderShaderStageFlag::PIXEL),
              VkShaderStageFlags(VK_SHADER_STAGE_INTERSECTION_BIT_KHR | VK_SHADER_STAGE_FRAGMENT_BIT));
}

// Checks the small arithmetic helpers at their limits, where rounding, wrapping or a zero would
// show.
TEST(VulkanTranslateTest, TimestampsAndPacing) {
    // 123456789 is odd and above 2^24, so a float cannot hold it. An exact result shows that the
    // tick count does not pass through single precision.
    EXPECT_EQ(ticksToNanoseconds(123456789, timestampFactor(1.0f)), 123456789u);
    EXPECT_EQ(ticksToNanoseconds(1000, timestampFactor(0.5f)), 500u);
    EXPECT_EQ(ticksToNanoseconds(1ull << 60, timestampFactor(2.0f)), 1ull << 61) << "no overflow in the product";

    // The target is the present count less (latency - 1): 5 - 1 = 4 for a latency of 2. With one
    // present the same sum gives 0.
    EXPECT_EQ(presentWaitTarget(5, 2), 4u);
    EXPECT_EQ(presentWaitTarget(1, 2), 0u) << "too few presents to wait for";
    EXPECT_EQ(presentWaitTarget(7, 1), 7u);
    EXPECT_EQ(presentWaitTarget(7, 0), 7u) << "a latency of 0 waits for the latest present, not a future one";
    EXPECT_EQ(presentWaitTarget(0, 0), 0u);

    struct Count {
        uint32_t requested, minimum, maximum, expected;
    };
    // In the Vulkan surface limits a maximum of 0 means no limit, so it must not be used as an
    // upper bound. Otherwise the request is raised to the minimum (2 becomes 3) or cut to the
    // maximum (9 becomes 4).
    const Count counts[] = {
        {3, 2, 0, 3},  // no upper limit: the request stands
        {2, 3, 0, 3},
        {2, 3, 8, 3},
        {9, 2, 4, 4},
        {3, 2, 3, 3},
    };
    for (const Count& c : counts) {
        EXPECT_EQ(clampSwapChainImageCount(c.requested, c.minimum, c.maximum), c.expected)
            << c.requested << " in [" << c.minimum << ", " << c.maximum << "]";
    }

    // Both ends of a grid of sixteenths: (-8 + 8) / 16 = 0 and (7 + 8) / 16 = 0.9375, which equal
    // the limits passed in.
    EXPECT_FLOAT_EQ(sampleLocationCoordinate(-8, 0.0f, 0.9375f), 0.0f);
    EXPECT_FLOAT_EQ(sampleLocationCoordinate(7, 0.0f, 0.9375f), 0.9375f);
    // Block-compressed formats store 4 by 4 texel blocks; an uncompressed texel counts as a block
    // of edge 1.
    EXPECT_EQ(blockEdge(RenderFormat::BC1_UNORM), 4u);
    EXPECT_EQ(blockEdge(RenderFormat::R8G8B8A8_UNORM), 1u);
}

}  // namespace
}  // namespace tarnel

#include "rhi/vulkan/vulkan_backend.h"

namespace tarnel {
namespace {

// Three picks are made per case, for direct, compute and copy work, and each should land on the
// family with the least capability beyond what was asked.
TEST(VulkanSelectionTest, QueueFamiliesPreferDedicatedOnes) {
    constexpr VkQueueFlags G = VK_QUEUE_GRAPHICS_BIT, C = VK_QUEUE_COMPUTE_BIT, T = VK_QUEUE_TRANSFER_BIT,
                           S = VK_QUEUE_SPARSE_BINDING_BIT;
    struct Case {
        const char* name;
        std::vector<VkQueueFamilyProperties> families;
        uint32_t direct, compute, copy;
    };
    // Only flags and queue count differ between the families; the timestamp bits and transfer
    // granularity stay zero.
    auto family = [](VkQueueFlags flags, uint32_t count) { return VkQueueFamilyProperties{flags, count, 0, {}}; };
    // In the fourth case the family with 4 queues wins all three picks, so queue count outranks
    // being unused. In the fifth the counts tie: direct takes 0, compute moves to the unused 1,
    // and copy returns to 0 once both are used. The last case expects index 0 when no family
    // offers graphics.
    const Case cases[] = {
        {"one family does everything", {family(G | C | T, 1)}, 0, 0, 0},
        {"dedicated compute and transfer", {family(G | C | T, 1), family(C | T, 2), family(T, 1)}, 0, 1, 2},
        {"sparse bits count", {family(G | C | T | S, 16), family(C | T | S, 8), family(T | S, 2)}, 0, 1, 2},
        {"equal families: more queues win", {family(G | C | T, 1), family(G | C | T, 4)}, 1, 1, 1},
        {"equal families of equal size: an unused one is taken",
         {family(G | C | T, 2), family(G | C | T, 2)}, 0, 1, 0},
        {"nothing qualifies for direct work", {family(C | T, 1), family(T, 1)}, 0, 0, 1},
    };
    for (const Case& c : cases) {
        // The same vector goes through all three calls, so their order matters: a later pick sees
        // which families the earlier ones took.
        std::vector<bool> used(c.families.size(), false);
        EXPECT_EQ(pickQueueFamily(c.families, G | C | T, used), c.direct) << c.name;
        EXPECT_EQ(pickQueueFamily(c.families, C | T, used), c.compute) << c.name;
        EXPECT_EQ(pickQueueFamily(c.families, T, used), c.copy) << c.name;
    }
}

// The expected value is an index into the device list, or -1 when no device is acceptable.
TEST(VulkanSelectionTest, PhysicalDeviceByNameThenByType) {
    using D = PhysicalDeviceCandidate;
    struct Case {
        const char* name;
        std::vector<D> devices;
        std::string preferred;
        int expected;
    };
    // A name match overrides the ranking by type and admits a device of type OTHER, but not one
    // whose type is outside the known values. Equal types keep the list order, so the first of two
    // discrete cards is chosen.
    const Case cases[] = {
        {"discrete over integrated",
         {{VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, "igpu"}, {VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, "dgpu"}}, "", 1},
        {"preferred name beats a better type",
         {{VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, "dgpu"}, {VK_PHYSICAL_DEVICE_TYPE_CPU, "cpu"}}, "cpu", 1},
        {"unmatched name ranks by type",
         {{VK_PHYSICAL_DEVICE_TYPE_CPU, "cpu"}, {VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU, "vgpu"}}, "nothing", 1},
        {"first of two discrete cards",
         {{VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, "a"}, {VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, "b"}}, "", 0},
        {"only devices of type other", {{VK_PHYSICAL_DEVICE_TYPE_OTHER, "x"}}, "", -1},
        {"type other only by name", {{VK_PHYSICAL_DEVICE_TYPE_OTHER, "x"}}, "x", 0},
        {"undefined types are skipped", {{static_cast<VkPhysicalDeviceType>(9), "y"}}, "y", -1},
        {"a software rasteriser when it is all there is", {{VK_PHYSICAL_DEVICE_TYPE_CPU, "llvmpipe"}}, "", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(pickPhysicalDevice(c.devices, c.preferred), c.expected) << c.name;
}

}  // namespace
}  // namespace tarnel
