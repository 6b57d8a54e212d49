#pragma once
// The program's JSON value: command arguments and answers, channel messages
// and the records they carry.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/secure_memory.hpp"

namespace kestrelvane {

// Bytes a JSON value carries as a binary value: an HTTPS body, a stream
// chunk. They may be a secret (a session's tokens in a sign-in answer), so
// their buffers are zeroed when let go, on every way the bytes travel on:
// parked for the page, gathered into a batch's block, handed to the engine.
using ByteVector = WipedBytes;

// Objects keep their members in the order they were given: records go to
// the page with their members in their defined order. Otherwise the
// library's ordered JSON, with the bytes above as its binary values.
using json = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool, std::int64_t, std::uint64_t,
                                  double, std::allocator, nlohmann::adl_serializer, ByteVector>;

}  // namespace kestrelvane
