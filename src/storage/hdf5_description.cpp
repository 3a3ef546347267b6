#include "hdf5_description.h"

#include "../foundations/element_types.h"
#include "../foundations/logger.h"

namespace {

const std::uint64_t undefinedAddress = ~std::uint64_t(0);

std::uint32_t rotate(std::uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

// Little-endian fields appended to a byte buffer.
struct Bytes {
  std::vector<unsigned char> data;

  void u8(unsigned value) { data.push_back(static_cast<unsigned char>(value)); }
  void little(std::uint64_t value, int width) {
    for (int k = 0; k < width; ++k) u8(static_cast<unsigned>((value >> (8 * k)) & 0xFF));
  }
  void u16(std::uint64_t value) { little(value, 2); }
  void u32(std::uint64_t value) { little(value, 4); }
  void u64(std::uint64_t value) { little(value, 8); }
  void text(const std::string& s) { data.insert(data.end(), s.begin(), s.end()); }
  void append(const std::vector<unsigned char>& more) {
    data.insert(data.end(), more.begin(), more.end());
  }
  std::size_t size() const { return data.size(); }
};

struct Message {
  unsigned type;
  unsigned flags;
  std::vector<unsigned char> body;
};

// A version 2 object header: "OHDR", its messages in one chunk, the chunk's size in 4 bytes,
// no times; closed by the checksum of all of it.
std::vector<unsigned char> objectHeader(const std::vector<Message>& messages) {
  std::size_t chunk = 0;
  for (const Message& m : messages) chunk += 4 + m.body.size();
  Bytes h;
  h.text("OHDR");
  h.u8(2);
  h.u8(0x02);
  h.u32(chunk);
  for (const Message& m : messages) {
    h.u8(m.type);
    h.u16(m.body.size());
    h.u8(m.flags);
    h.append(m.body);
  }
  h.u32(lookup3(h.data.data(), h.size()));
  return h.data;
}

// The datatype message of an element type: fixed-point or IEEE floating-point, little-endian.
std::vector<unsigned char> datatype(int type) {
  Bytes d;
  const unsigned size = calcDataSize(static_cast<unsigned short>(type));
  if (type == FLOAT || type == DOUBLE) {
    const bool single = type == FLOAT;
    d.u8(0x10 | 1);          // version 1, floating-point
    d.u8(0x20);              // little-endian, mantissa normalised with its leading bit implied
    d.u8(single ? 31 : 63);  // the sign's bit
    d.u8(0);
    d.u32(size);
    d.u16(0);
    d.u16(8 * size);
    d.u8(single ? 23 : 52);  // exponent location
    d.u8(single ? 8 : 11);   // exponent size
    d.u8(0);                 // mantissa location
    d.u8(single ? 23 : 52);  // mantissa size
    d.u32(single ? 127 : 1023);
    return d.data;
  }
  const bool isSigned = type == SHORT_INT || type == INT || type == CHAR;
  d.u8(0x10 | 0);  // version 1, fixed-point
  d.u8(isSigned ? 0x08 : 0x00);
  d.u8(0);
  d.u8(0);
  d.u32(size);
  d.u16(0);
  d.u16(8 * size);
  return d.data;
}

// The element type's missing-value marker as the stored bytes.
std::vector<unsigned char> missingBytes(int type) {
  std::vector<unsigned char> bytes(calcDataSize(static_cast<unsigned short>(type)));
  setNan(bytes.data(), type);
  return bytes;
}

}  // namespace

std::uint32_t lookup3(const unsigned char* k, std::size_t length) {
  std::uint32_t a, b, c;
  a = b = c = 0xdeadbeef + static_cast<std::uint32_t>(length);
  auto mix = [&]() {
    a -= c;
    a ^= rotate(c, 4);
    c += b;
    b -= a;
    b ^= rotate(a, 6);
    a += c;
    c -= b;
    c ^= rotate(b, 8);
    b += a;
    a -= c;
    a ^= rotate(c, 16);
    c += b;
    b -= a;
    b ^= rotate(a, 19);
    a += c;
    c -= b;
    c ^= rotate(b, 4);
    b += a;
  };
  while (length > 12) {
    a += k[0] + (std::uint32_t(k[1]) << 8) + (std::uint32_t(k[2]) << 16) +
         (std::uint32_t(k[3]) << 24);
    b += k[4] + (std::uint32_t(k[5]) << 8) + (std::uint32_t(k[6]) << 16) +
         (std::uint32_t(k[7]) << 24);
    c += k[8] + (std::uint32_t(k[9]) << 8) + (std::uint32_t(k[10]) << 16) +
         (std::uint32_t(k[11]) << 24);
    mix();
    length -= 12;
    k += 12;
  }
  switch (length) {
    case 12:
      c += std::uint32_t(k[11]) << 24;
      [[fallthrough]];
    case 11:
      c += std::uint32_t(k[10]) << 16;
      [[fallthrough]];
    case 10:
      c += std::uint32_t(k[9]) << 8;
      [[fallthrough]];
    case 9:
      c += k[8];
      [[fallthrough]];
    case 8:
      b += std::uint32_t(k[7]) << 24;
      [[fallthrough]];
    case 7:
      b += std::uint32_t(k[6]) << 16;
      [[fallthrough]];
    case 6:
      b += std::uint32_t(k[5]) << 8;
      [[fallthrough]];
    case 5:
      b += k[4];
      [[fallthrough]];
    case 4:
      a += std::uint32_t(k[3]) << 24;
      [[fallthrough]];
    case 3:
      a += std::uint32_t(k[2]) << 16;
      [[fallthrough]];
    case 2:
      a += std::uint32_t(k[1]) << 8;
      [[fallthrough]];
    case 1:
      a += k[0];
      break;
    case 0:
      return c;
  }
  c ^= b;
  c -= rotate(b, 14);
  a ^= c;
  a -= rotate(c, 11);
  b ^= a;
  b -= rotate(a, 25);
  c ^= b;
  c -= rotate(b, 16);
  a ^= c;
  a -= rotate(c, 4);
  b ^= a;
  b -= rotate(a, 14);
  c ^= b;
  c -= rotate(b, 24);
  return c;
}

std::vector<unsigned char> hdf5Description(const std::string& dataFile, Index observations,
                                           Index variables, int type) {
  if (type < UNSIGNED_SHORT_INT || type > UNSIGNED_CHAR) unknownTypeExit(type);
  const std::uint64_t dataBytes =
      std::uint64_t(observations) * variables * calcDataSize(static_cast<unsigned short>(type));
  const std::size_t superblockSize = 48;

  // The dataset's header, with the address of the heap of external file names patched in once
  // its place is known: the external storage message is built with a placeholder.
  std::vector<Message> dataset;
  Bytes space;
  space.u8(2);  // version
  space.u8(2);  // two dimensions
  space.u8(0);  // no maximum sizes
  space.u8(1);  // simple
  space.u64(variables);
  space.u64(observations);
  dataset.push_back({0x01, 0, space.data});
  dataset.push_back({0x03, 1, datatype(type)});
  Bytes fill;
  fill.u8(3);  // version
  // Allocated early, fill value never written (the data file is there), fill value defined.
  fill.u8(0x01 | (1 << 2) | (1 << 5));
  const std::vector<unsigned char> marker = missingBytes(type);
  fill.u32(marker.size());
  fill.append(marker);
  dataset.push_back({0x05, 1, fill.data});
  Bytes layout;
  layout.u8(3);                  // version
  layout.u8(1);                  // contiguous
  layout.u64(undefinedAddress);  // the elements are in the external file
  layout.u64(dataBytes);
  dataset.push_back({0x08, 0, layout.data});
  Bytes external;
  external.u8(1);  // version
  external.u8(0);
  external.u8(0);
  external.u8(0);
  external.u16(1);  // slots allocated
  external.u16(1);  // slots used
  const std::size_t heapAddressAt = external.size();
  external.u64(0);  // heap address, patched below
  external.u64(8);  // the name's offset in the heap
  external.u64(0);  // from the start of the data file
  external.u64(dataBytes);
  dataset.push_back({0x07, 0, external.data});

  // The root group: new-style, its one link stored in its header.
  auto rootHeader = [](std::uint64_t datasetAddress) {
    std::vector<Message> root;
    Bytes info;
    info.u8(0);
    info.u8(0);
    info.u64(undefinedAddress);  // no fractal heap: the links are in the header
    info.u64(undefinedAddress);  // no name index
    root.push_back({0x02, 0, info.data});
    Bytes groupInfo;
    groupInfo.u8(0);
    groupInfo.u8(0);
    root.push_back({0x0A, 0, groupInfo.data});
    Bytes link;
    link.u8(1);  // version
    link.u8(0);  // a hard link, its name's length in one byte
    link.u8(1);
    link.text("x");
    link.u64(datasetAddress);
    root.push_back({0x06, 0, link.data});
    return objectHeader(root);
  };
  const std::size_t rootSize = rootHeader(0).size();
  const std::uint64_t datasetAddress = superblockSize + rootSize;

  // Where the pieces go: superblock, root group, dataset, local heap of the file name.
  const std::size_t datasetSize = objectHeader(dataset).size();
  const std::uint64_t heapAddress = datasetAddress + datasetSize;
  // The heap's data: the empty name at 0, the data file's name at 8, NUL-terminated, padded to
  // a multiple of 8.
  Bytes heapData;
  heapData.u64(0);
  heapData.text(dataFile);
  heapData.u8(0);
  while (heapData.size() % 8 != 0) heapData.u8(0);
  const std::size_t heapHeaderSize = 32;
  std::vector<unsigned char>& ext = dataset.back().body;
  for (int k = 0; k < 8; ++k) {
    ext[heapAddressAt + k] = static_cast<unsigned char>((heapAddress >> (8 * k)) & 0xFF);
  }
  const std::uint64_t endOfFile = heapAddress + heapHeaderSize + heapData.size();

  Bytes file;
  file.u8(0x89);
  file.text("HDF\r\n");
  file.u8(0x1A);
  file.u8('\n');
  file.u8(2);                  // superblock version
  file.u8(8);                  // size of offsets
  file.u8(8);                  // size of lengths
  file.u8(0);                  // consistency flags
  file.u64(0);                 // base address
  file.u64(undefinedAddress);  // no superblock extension
  file.u64(endOfFile);
  file.u64(superblockSize);  // the root group's header
  file.u32(lookup3(file.data.data(), file.size()));
  file.append(rootHeader(datasetAddress));
  file.append(objectHeader(dataset));
  file.text("HEAP");
  file.u8(0);
  file.u8(0);
  file.u8(0);
  file.u8(0);
  file.u64(heapData.size());
  file.u64(1);  // no free block: HDF5 marks it with 1
  file.u64(heapAddress + heapHeaderSize);
  file.append(heapData.data);
  if (file.size() != endOfFile) {
    errorLog << "The HDF5 description came out " << file.size() << " bytes long, not "
             << static_cast<double>(endOfFile) << "\n";
    errorLog << errorExit;
  }
  return file.data;
}
