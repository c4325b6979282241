/*
 * Walks a request's protobuf encoding by its descriptor and counts bytes, cases and repeated-field
 * entries without building a message. MeasureRequest fills a RequestShape through the recursive
 * Walk; BeyondLimits and EstimatedCost then work from those counts alone, so the measuring comes
 * first.
 */
#include "gitstore/request_limits.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>
#include <grpcpp/support/proto_buffer_reader.h>

#include "util/format.h"

namespace vtr::gitstore {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::internal::WireFormatLite;
using google::protobuf::io::CodedInputStream;

// The top message is depth 0, so depth 32 is still walked and depth 33 fails the measuring; this
// bounds the recursion on the stack.
constexpr int kMaxNesting = 32;

bool Walk(CodedInputStream* in, const Descriptor* type, int depth, bool top, RequestShape* shape) {
  if (depth > kMaxNesting) return false;
  for (;;) {
    const uint32_t tag = in->ReadTag();
    if (tag == 0) return true;  // the end of the message (a bad tag fails the decoding later)
    const FieldDescriptor* field = type->FindFieldByNumber(static_cast<int>(tag >> 3));
    if (field != nullptr && field->is_repeated()) {
      ++shape->entries;
      // Only the top message's items count as cases, and they count as entries too: two items
      // holding three map pairs each give cases 2, entries 8.
      if (top && field->message_type() != nullptr && field->name() == "items") ++shape->cases;
    }
    if (field != nullptr && field->message_type() != nullptr &&
        WireFormatLite::GetTagWireType(tag) == WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
      uint32_t length = 0;
      if (!in->ReadVarint32(&length)) return false;
      auto limit = in->PushLimit(static_cast<int>(length));
      if (!Walk(in, field->message_type(), depth + 1, false, shape)) return false;
      // A zero tag inside the nested bytes also ends the inner Walk with true; bytes left before
      // the limit reveal that, and the encoding is rejected.
      if (in->BytesUntilLimit() != 0) return false;
      in->PopLimit(limit);
      continue;
    }
    if (!WireFormatLite::SkipField(in, tag)) return false;
  }
}

}  // namespace

std::optional<RequestShape> MeasureRequest(const grpc::ByteBuffer& request,
                                           const Descriptor* type) {
  RequestShape shape;
  shape.bytes = request.Length();
  grpc::ByteBuffer copy(request);  // shares the slices; the reader consumes its own
  grpc::ProtoBufferReader reader(&copy);
  CodedInputStream in(&reader);
  in.SetTotalBytesLimit(INT32_MAX);
  if (!Walk(&in, type, 0, true, &shape)) return std::nullopt;
  if (type->name() == "TestCase") shape.cases = 1;
  return shape;
}

std::optional<std::string> BeyondLimits(const RequestShape& shape) {
  if (shape.cases > kMaxSuiteCases) {
    return util::Sprintf(
        "the suite holds %d cases, more than the %d the server accepts in one suite: split it",
        static_cast<int>(shape.cases), static_cast<int>(kMaxSuiteCases));
  }
  if (shape.entries > kMaxRequestEntries) {
    return util::Sprintf(
        "the request holds %d list and map entries, more than the %d the server accepts in one "
        "call: split the suite or its cases",
        static_cast<int>(shape.entries), static_cast<int>(kMaxRequestEntries));
  }
  return std::nullopt;
}

// A 1 MiB request with 1,000 entries gives 1,048,576 + 12,582,912 + 500,000 = 14,131,488 bytes.
size_t EstimatedCost(const RequestShape& shape) {
  return (1u << 20) + 12 * shape.bytes + 500 * shape.entries;
}

}  // namespace vtr::gitstore
