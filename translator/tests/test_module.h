// A one-section Context assembled from instruction words, for driver and generator tests.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "translator/tests/recording_generator.h"
#include "translator/translate.h"

namespace zovi_test {

class Module {
public:
    // The section spans 0x80000000 to 0x8000FFFF and the image has the same length, so an image
    // offset is the address minus 0x80000000.
    Module() {
        Zovigen::disable_decoder_pseudo_instructions();
        Zovigen::Section section;
        section.link_address = 0x80000000;
        section.size = 0x10000;
        section.relocatable = true;
        context.sections.push_back(section);
        context.code_image.resize(0x10000);
    }
    // Returns the index that translate() takes. The words go into the image in big-endian order
    // and into f.words byte-swapped, so on a little-endian host both hold the same bytes:
    // 0x27BDFFE0 is 27 BD FF E0 in each.
    std::size_t add(const std::string& name, std::uint32_t address, std::vector<std::uint32_t> words,
                    std::uint16_t section = 0) {
        Zovigen::Function f;
        f.name = name;
        f.address = address;
        f.section_index = section;
        f.image_offset = address - 0x80000000u;
        for (std::size_t n = 0; n < words.size(); ++n) {
            put_word(address + 4 * static_cast<std::uint32_t>(n), words[n]);
            f.words.push_back(__builtin_bswap32(words[n]));
        }
        context.functions.push_back(std::move(f));
        context.functions_by_address[address].push_back(context.functions.size() - 1);
        return context.functions.size() - 1;
    }
    // Grows the image when a word ends past it, but leaves the section size alone. The address
    // must not be below 0x80000000, or the offset wraps.
    void put_word(std::uint32_t address, std::uint32_t word) {
        const std::uint32_t at = address - 0x80000000u;
        if (context.code_image.size() < at + 4) context.code_image.resize(at + 4);
        for (int b = 0; b < 4; ++b) context.code_image[at + b] = static_cast<std::uint8_t>(word >> (24 - 8 * b));
    }

    struct Result {
        bool ok;
        std::vector<std::string> log;
        std::string out, err;
    };
    // Captures both output streams around the translation. GoogleTest allows one capture per
    // stream at a time, so the two GetCaptured calls must run before the next translate().
    // text_out holds the text of the latest call only.
    Result translate(std::size_t index, bool comments = false,
                     std::span<std::vector<std::uint32_t>> static_funcs = {}) {
        RecordingGenerator g;
        g.keep_comments = comments;
        std::ostringstream text;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool ok = Zovigen::translate_function(g, context, index, text, static_funcs, true);
        std::fflush(stdout);
        Result r{ok, g.log, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
        text_out = text.str();
        return r;
    }

    Zovigen::Context context;
    std::string text_out;
};

}  // namespace zovi_test
