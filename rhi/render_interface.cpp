/*
 * Computes format sizes and turns separately added ranges, samplers and sets into descriptions for
 * the device. The two builders own the arrays and put pointers to their growing vectors into the
 * description only in end(), because a vector can move its elements while it grows. A descriptor
 * set is gathered and ended first, and its description is then copied into the layout builder.
 */
#include "rhi/render_interface.h"

#include <cassert>

namespace tarnel {

// Gives bytes per texel, or per block for a compressed format. The comparisons rest on the numeric
// values of RenderFormat, so an enumerator inserted in the middle shifts the later bounds.
uint32_t RenderFormatSize(RenderFormat format) {
    const uint32_t value = static_cast<uint32_t>(format);
    if (value >= 1 && value <= 4) return 16;
    if (value >= 5 && value <= 8) return 12;
    if (value >= 9 && value <= 18) return 8;
    // Tested before the 4-byte range, so the result is 8 wherever this value lies.
    if (format == RenderFormat::D32_FLOAT_S8_UINT) return 8;
    if (value >= 19 && value <= 36) return 4;
    if (value >= 37 && value <= 48) return 2;
    if (value >= 49 && value <= 53) return 1;
    switch (format) {
    case RenderFormat::BC1_TYPELESS:
    case RenderFormat::BC1_UNORM:
    case RenderFormat::BC1_UNORM_SRGB:
    case RenderFormat::BC4_TYPELESS:
    case RenderFormat::BC4_UNORM:
    case RenderFormat::BC4_SNORM:
        return 8;
    default:
        break;
    }
    if (RenderFormatIsBlockCompressed(format)) return 16;
    return 1;
}

void DescriptorSetBuilder::begin() {
    ranges_.clear();
    samplerArrays_.clear();
    desc_ = RenderDescriptorSetDesc();
    nextIndex_ = 0;
    open_ = true;
}

uint32_t DescriptorSetBuilder::add_range(RenderDescriptorRangeType type, uint32_t binding, uint32_t count) {
    assert(open_ && "add_range outside begin/end");
    ranges_.push_back(RenderDescriptorRange{type, count, binding, nullptr});
    // A range starts where the previous one ended: ranges of 3, 1 and 4 descriptors return 0, 3
    // and 4.
    const uint32_t first = nextIndex_;
    nextIndex_ += count;
    return first;
}

uint32_t DescriptorSetBuilder::add_immutable_sampler(uint32_t binding, const RenderSampler* const* samplers,
                                                     uint32_t count) {
    assert(open_ && "add_immutable_sampler outside begin/end");
    // The pointers are copied, so the caller's array may be temporary; the samplers they point to
    // are not copied.
    samplerArrays_.emplace_back(samplers, samplers + count);
    ranges_.push_back(RenderDescriptorRange{RenderDescriptorRangeType::SAMPLER, count, binding,
                                            samplerArrays_.back().data()});
    const uint32_t first = nextIndex_;
    nextIndex_ += count;
    return first;
}

void DescriptorSetBuilder::end(bool lastRangeIsBoundless, uint32_t boundlessRangeSize) {
    desc_.descriptorRanges = ranges_.data();
    desc_.descriptorRangesCount = static_cast<uint32_t>(ranges_.size());
    desc_.lastRangeIsBoundless = lastRangeIsBoundless;
    desc_.boundlessRangeSize = boundlessRangeSize;
    open_ = false;
}

void PipelineLayoutBuilder::begin(bool isLocal, bool allowInputLayout) {
    pushConstantRanges_.clear();
    setDescs_.clear();
    setRanges_.clear();
    samplerArrays_.clear();
    desc_ = RenderPipelineLayoutDesc();
    desc_.isLocal = isLocal;
    desc_.allowInputLayout = allowInputLayout;
}

uint32_t PipelineLayoutBuilder::add_push_constant(const RenderPushConstantRange& range) {
    pushConstantRanges_.push_back(range);
    return static_cast<uint32_t>(pushConstantRanges_.size() - 1);
}

uint32_t PipelineLayoutBuilder::add_descriptor_set(const RenderDescriptorSetDesc& desc) {
    std::vector<RenderDescriptorRange>& ranges = setRanges_.emplace_back();
    for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
        RenderDescriptorRange range = desc.descriptorRanges[i];
        if (range.immutableSampler != nullptr) {
            // The copied range still points at the source's sampler array, so it is redirected to
            // one owned here.
            samplerArrays_.emplace_back(range.immutableSampler, range.immutableSampler + range.count);
            range.immutableSampler = samplerArrays_.back().data();
        }
        ranges.push_back(range);
    }
    RenderDescriptorSetDesc copy = desc;
    // Stays null until end(), so the stored copy does not point at the source's ranges.
    copy.descriptorRanges = nullptr;
    copy.descriptorRangesCount = static_cast<uint32_t>(ranges.size());
    setDescs_.push_back(copy);
    return static_cast<uint32_t>(setDescs_.size() - 1);
}

void PipelineLayoutBuilder::end() {
    auto ranges = setRanges_.begin();
    // Each added set put one entry in both containers, so walking them in step gives every set its
    // own ranges.
    for (RenderDescriptorSetDesc& set : setDescs_) {
        set.descriptorRanges = ranges->data();
        ++ranges;
    }
    desc_.pushConstantRanges = pushConstantRanges_.data();
    desc_.pushConstantRangesCount = static_cast<uint32_t>(pushConstantRanges_.size());
    desc_.descriptorSetDescs = setDescs_.data();
    desc_.descriptorSetDescsCount = static_cast<uint32_t>(setDescs_.size());
}

}  // namespace tarnel
