// The shared-memory ring in one process: the table of operations, corrupted headers,
// refused objects and failed kernel calls.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "SerialTestSupport.h"
#include "app/Serial/SerialRingBuffer.h"
#include "platform/file_io.h"

namespace pf = nimbrel::platform;
using serial_test::UniqueRing;

namespace {

// Repeatable bytes for a count and a seed: each byte is bits 16 to 23 of a linear congruential
// state, so memcmp can tell a misplaced or reordered copy from a right one.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

// Puts both offsets at `offset` (an empty ring whose next byte goes there).
void PlaceOffsets(CSerialRingBuffer& ring, int32_t offset) {
    ring.Header()->readOffset = offset;
    ring.Header()->writeOffset = offset;
}

}  // namespace

TEST(SerialRing, NewRingHasItsHeaderAndIsEmpty) {
    UniqueRing name;
    CSerialRingBuffer ring(kRingMappingSize, name.Settings());
    ASSERT_EQ(ring.Open(), 0);
    EXPECT_TRUE(ring.Created());
    const SRingHeader& h = *ring.Header();
    // A 65560-byte object: a 24-byte header, then 65536 data bytes from dataStart to dataEnd. Both
    // offsets stand at dataStart, which is what empty looks like.
    EXPECT_EQ(h.totalSize, 65560);
    EXPECT_EQ(h.dataStart, 24);
    EXPECT_EQ(h.dataEnd, 65560);
    EXPECT_EQ(h.readOffset, 24);
    EXPECT_EQ(h.writeOffset, 24);
    EXPECT_EQ(h.writerBusy, 0);
    uint8_t buf[8];
    EXPECT_EQ(ring.Read(8, buf), kRingEmpty);
    EXPECT_EQ(ring.GetLastError(), kRingEmpty);
    // Free space is one less than the 65536 data bytes, because a full ring leaves the write
    // offset one byte behind the read offset (see the row that starts at 30000).
    EXPECT_EQ(ring.GetFreeSpace(), 65535);
    EXPECT_EQ(ring.GetUsedBytes(), 0);

    // The object is the owner's alone, exactly the ring's size.
    struct stat st {};
    // POSIX shared-memory objects appear under /dev/shm on Linux, so stat can check the object's
    // mode and size directly.
    ASSERT_EQ(::stat(("/dev/shm" + CSerialRingBuffer::ObjectName(name.name)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 65560);
    EXPECT_EQ(CSerialRingBuffer::ObjectName("Global\\VLHALQSERIAL"), "/VLHALQSERIAL");
}

// One row: where both offsets stand, what is written, then what is read; the results and
// where the offsets end.
struct RingCase {
    const char* what;
    int32_t start;  // offset of read and write before the write
    int32_t write;  // bytes offered
    int32_t wrote;  // result of Write
    int32_t writeOffsetAfter;
    int32_t read;  // bytes asked for
    int32_t got;  // result of Read
    int32_t readOffsetAfter;
};

class RingTable : public ::testing::TestWithParam<RingCase> {};

TEST_P(RingTable, WriteThenRead) {
    const RingCase& c = GetParam();
    UniqueRing name;
    CSerialRingBuffer ring(kRingMappingSize, name.Settings());
    ASSERT_EQ(ring.Open(), 0);
    // The offsets are set straight in the header, so each row can start anywhere in the data area
    // without writing filler first.
    PlaceOffsets(ring, c.start);
    // Seeding with the start gives each row its own bytes.
    const std::vector<uint8_t> data = Pattern(static_cast<size_t>(c.write), static_cast<uint32_t>(c.start));
    EXPECT_EQ(ring.Write(c.write, data.data()), c.wrote);
    EXPECT_EQ(ring.Header()->writeOffset, c.writeOffsetAfter);
    // Write leaves the busy flag clear when it returns, whether it wrapped or not.
    EXPECT_EQ(ring.Header()->writerBusy, 0);
    std::vector<uint8_t> out(static_cast<size_t>(c.read) + 1);
    EXPECT_EQ(ring.Read(c.read, out.data()), c.got);
    EXPECT_EQ(ring.Header()->readOffset, c.readOffsetAfter);
    // The bytes come back in write order, even across the wrap.
    if (c.got > 0) {
        EXPECT_EQ(0, std::memcmp(out.data(), data.data(), static_cast<size_t>(c.got)));
    }
}

// Worked rows: from 65460, a 300-byte write puts 100 bytes before dataEnd and 200 from 24, so it
// ends at 224. A write that ends exactly at 65560 leaves the offset at 24, never at dataEnd. From
// 30000, a 65535-byte write fills the ring and stops at 29999.
INSTANTIATE_TEST_SUITE_P(
    Cases, RingTable,
    ::testing::Values(RingCase{"write of 70000 takes 65535", 24, 70000, 65535, 65559, 70000, 65535, 65559},
                      RingCase{"read of 10 when 4 wait gives 4", 24, 4, 4, 28, 10, 4, 28},
                      RingCase{"copy ending exactly at data end wraps to 24", 65560 - 100, 100, 100, 24, 100, 100, 24},
                      RingCase{"copy crossing data end is split", 65560 - 100, 300, 300, 24 + 200, 300, 300, 24 + 200},
                      RingCase{"one byte before the end", 65559, 1, 1, 24, 1, 1, 24},
                      RingCase{"full ring from the middle", 30000, 65535, 65535, 29999, 65535, 65535, 29999}),
    [](const ::testing::TestParamInfo<RingCase>& info) {
        // Test names may hold only letters, digits and underscores, so every other character of
        // the description becomes '_'.
        std::string n = info.param.what;
        for (char& ch : n) {
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return n;
    });

TEST(SerialRing, FullRingRefusesThenTakesWhatWasFreed) {
    UniqueRing name;
    CSerialRingBuffer ring(kRingMappingSize, name.Settings());
    ASSERT_EQ(ring.Open(), 0);
    const std::vector<uint8_t> data = Pattern(70000, 7);
    ASSERT_EQ(ring.Write(70000, data.data()), 65535);
    EXPECT_EQ(ring.GetFreeSpace(), 0);
    // With no free byte, even one byte is refused with kRingFull rather than a count of 0, and
    // GetLastError keeps that result.
    EXPECT_EQ(ring.Write(1, data.data()), kRingFull);
    EXPECT_EQ(ring.GetLastError(), kRingFull);
    EXPECT_EQ(ring.Header()->writerBusy, 0);
    std::vector<uint8_t> out(1000);
    ASSERT_EQ(ring.Read(1000, out.data()), 1000);
    // After 1000 bytes are read, only 1000 of the 5000 offered fit. Reading everything then gives
    // data[1000] to data[66534] in order, with the last 1000 wrapped into the freed space.
    EXPECT_EQ(ring.Write(5000, data.data() + 65535), 1000);
    std::vector<uint8_t> all(65535);
    ASSERT_EQ(ring.Read(65535, all.data()), 65535);
    EXPECT_EQ(0, std::memcmp(all.data(), data.data() + 1000, 65535));
}

TEST(SerialRing, ArgumentsAndZeroCounts) {
    UniqueRing name;
    CSerialRingBuffer ring(kRingMappingSize, name.Settings());
    ASSERT_EQ(ring.Open(), 0);
    uint8_t b[4] = {1, 2, 3, 4};
    // A zero count does nothing and returns 0, even with a null buffer. A null buffer with a
    // count, or a negative count, is kRingBadArguments.
    EXPECT_EQ(ring.Write(0, nullptr), 0);
    EXPECT_EQ(ring.Read(0, nullptr), 0);
    EXPECT_EQ(ring.Write(4, nullptr), kRingBadArguments);
    EXPECT_EQ(ring.Write(-1, b), kRingBadArguments);
    EXPECT_EQ(ring.Read(4, nullptr), kRingBadArguments);
    EXPECT_EQ(ring.Read(-4, b), kRingBadArguments);
    EXPECT_EQ(ring.GetLastError(), 0);  // bad arguments leave the last error alone
}

TEST(SerialRing, SecondWriterGetsBusyAndWritesNothing) {
    UniqueRing name;
    CSerialRingBuffer first(kRingMappingSize, name.Settings());
    CSerialRingBuffer second(kRingMappingSize, name.Settings());
    ASSERT_EQ(first.Open(), 0);
    ASSERT_EQ(second.Open(), 0);
    EXPECT_FALSE(second.Created());
    // The first writer holds the flag (as if in the middle of its copy).
    first.Header()->writerBusy = 1;
    const uint8_t b[3] = {'a', 'b', 'c'};
    EXPECT_EQ(second.Write(3, b), kRingBusy);
    EXPECT_EQ(second.GetLastError(), kRingBusy);
    // The busy refusal writes nothing: the write offset stays at dataStart.
    EXPECT_EQ(second.Header()->writeOffset, 24);
    EXPECT_EQ(second.Header()->writerBusy, 1);  // not taken from its holder
    first.Header()->writerBusy = 0;
    EXPECT_EQ(second.Write(3, b), 3);
    uint8_t out[3];
    EXPECT_EQ(first.Read(3, out), 3);
    EXPECT_EQ(0, std::memcmp(out, b, 3));
}

TEST(SerialRing, OpeningAnExistingRingKeepsItsOffsetsAndBytes) {
    UniqueRing name;
    CSerialRingBuffer writer(kRingMappingSize, name.Settings());
    ASSERT_EQ(writer.Open(), 0);
    // From 65000, 560 bytes fit before dataEnd and the other 440 wrap to the front, so the second
    // opener must pick up the kept offsets across the wrap.
    PlaceOffsets(writer, 65000);
    const std::vector<uint8_t> data = Pattern(1000, 3);
    ASSERT_EQ(writer.Write(1000, data.data()), 1000);
    CSerialRingBuffer reader(kRingMappingSize, name.Settings());
    ASSERT_EQ(reader.Open(), 0);
    // The second Open finds the object already made and leaves its header as it stands rather than
    // resetting it.
    EXPECT_FALSE(reader.Created());
    EXPECT_EQ(reader.Header()->readOffset, 65000);
    EXPECT_EQ(reader.GetUsedBytes(), 1000);
    std::vector<uint8_t> out(1000);
    ASSERT_EQ(reader.Read(1000, out.data()), 1000);
    EXPECT_EQ(out, data);
}

TEST(SerialRing, DrainEmptiesTheRingInPieces) {
    UniqueRing name;
    CSerialRingBuffer ring(kRingMappingSize, name.Settings());
    ASSERT_EQ(ring.Open(), 0);
    // From 60000, the 9000 bytes cross dataEnd; DrainRing reads them in pieces of 256 and returns
    // the total.
    PlaceOffsets(ring, 60000);
    const std::vector<uint8_t> data = Pattern(9000, 5);
    ASSERT_EQ(ring.Write(9000, data.data()), 9000);
    EXPECT_EQ(DrainRing(ring, 256), 9000);
    EXPECT_EQ(ring.GetUsedBytes(), 0);
    // An empty ring drains to 0, and so does an object that was never opened.
    EXPECT_EQ(DrainRing(ring, 256), 0);
    CSerialRingBuffer closed(kRingMappingSize, name.Settings());
    EXPECT_EQ(DrainRing(closed, 256), 0);
}

// A header that another process wrote wrongly: every call answers -4, changes nothing and
// touches no byte outside the mapping.
struct Corruption {
    const char* what;
    size_t field;  // index of the 32-bit field
    int32_t value;
};

class CorruptHeader : public ::testing::TestWithParam<Corruption> {};

TEST_P(CorruptHeader, EveryCallRefusesAndChangesNothing) {
    const Corruption& c = GetParam();
    UniqueRing name;
    CSerialRingBuffer ring(kRingMappingSize, name.Settings());
    ASSERT_EQ(ring.Open(), 0);
    const uint8_t b[16] = {};
    ASSERT_EQ(ring.Write(16, b), 16);
    // The field is overwritten as a raw 32-bit word after 16 bytes were written, so a working ring
    // would have bytes to read.
    reinterpret_cast<int32_t*>(ring.Header())[c.field] = c.value;
    SRingHeader before;
    // A copy of the header taken now lets the last check show that no call wrote to it.
    std::memcpy(&before, ring.Header(), sizeof before);

    std::vector<uint8_t> out(70000);
    // Reads, writes, both counts and DrainRing all answer kRingOutOfRange. The 70000-byte requests
    // would run past the mapping if a bad offset were followed.
    EXPECT_EQ(ring.Read(70000, out.data()), kRingOutOfRange);
    EXPECT_EQ(ring.GetLastError(), kRingOutOfRange);
    EXPECT_EQ(ring.Write(70000, out.data()), kRingOutOfRange);
    EXPECT_EQ(ring.GetFreeSpace(), kRingOutOfRange);
    EXPECT_EQ(ring.GetUsedBytes(), kRingOutOfRange);
    EXPECT_EQ(DrainRing(ring, 256), kRingOutOfRange);
    EXPECT_EQ(0, std::memcmp(&before, ring.Header(), sizeof before));
}

// Offsets are refused at dataEnd itself, below zero and inside the 24-byte header (4 and 23);
// changed size fields, whether larger or zero, are refused too.
INSTANTIATE_TEST_SUITE_P(
    Fields, CorruptHeader,
    ::testing::Values(Corruption{"read at data end", 3, 65560}, Corruption{"read far past", 3, 0x7fffffff},
                      Corruption{"read negative", 3, -5}, Corruption{"read inside header", 3, 4},
                      Corruption{"write at data end", 4, 65560}, Corruption{"write negative", 4, -1000000},
                      Corruption{"write inside header", 4, 23}, Corruption{"data end enlarged", 2, 1 << 20},
                      Corruption{"data start moved", 1, 0}, Corruption{"total size changed", 0, 1 << 24}),
    [](const ::testing::TestParamInfo<Corruption>& info) {
        std::string n = info.param.what;
        for (char& ch : n) {
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return n;
    });

TEST(SerialRing, ObjectOfTheWrongSizeInUseIsRefused) {
    // A live program holds the object (the users lock); a leftover nobody holds is replaced
    // instead (RingCleanStartTest.cpp).
    UniqueRing name;
    const std::string object = CSerialRingBuffer::ObjectName(name.name);
    // O_EXCL makes this test the object's creator, so it alone sets the wrong size of 4096.
    const int fd = ::shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 4096), 0);
    struct flock l {};
    l.l_type = F_RDLCK;
    l.l_whence = SEEK_SET;
    l.l_len = 1;
    // F_OFD_SETLK ties the lock to this descriptor, so it is held until the close at the end.
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &l), 0);
    CSerialRingBuffer ring(kRingMappingSize, name.Settings());
    EXPECT_EQ(ring.Open(), kRingCannotMap);
    EXPECT_EQ(ring.GetLastError(), kRingCannotMap);
    // The size mismatch comes back as kRingCannotMap with EMSGSIZE as the system error, and the
    // ring stays closed.
    EXPECT_EQ(ring.SystemError(), EMSGSIZE);
    EXPECT_FALSE(ring.IsOpen());
    ::close(fd);
}

TEST(SerialRing, ObjectOpenToOtherAccountsIsRefused) {
    UniqueRing name;
    const std::string object = CSerialRingBuffer::ObjectName(name.name);
    for (mode_t mode : {0666, 0604, 0660}) {
        (void)CSerialRingBuffer::Unlink(name.name);
        const int fd = ::shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        // fchmod after creation sets the mode exactly, without the umask that shm_open applies to
        // its mode argument.
        ASSERT_EQ(::fchmod(fd, mode), 0);
        ASSERT_EQ(::ftruncate(fd, kRingMappingSize), 0);
        ::close(fd);
        CSerialRingBuffer ring(kRingMappingSize, name.Settings());
        // Any permission bit for group or others gets kRingCannotOpen with EACCES, even at the
        // right size.
        EXPECT_EQ(ring.Open(), kRingCannotOpen) << std::oct << mode;
        EXPECT_EQ(ring.SystemError(), EACCES);
    }
}

TEST(SerialRing, GroupSettingMakesTheRingOpenToThatGroup) {
    UniqueRing name;
    SRingSettings s = name.Settings();
    // Asking for the caller's own effective group widens the mode to 0660 and puts that group on
    // the object.
    s.group = ::getegid();
    CSerialRingBuffer ring(kRingMappingSize, s);
    ASSERT_EQ(ring.Open(), 0);
    struct stat st {};
    ASSERT_EQ(::stat(("/dev/shm" + CSerialRingBuffer::ObjectName(name.name)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(st.st_gid, ::getegid());
    // The same object is refused by an opener that asked for no group.
    CSerialRingBuffer privateOpener(kRingMappingSize, name.Settings());
    EXPECT_EQ(privateOpener.Open(), kRingCannotOpen);
}

TEST(SerialRing, ClosedOrFailedRingAnswersWithoutAHeader) {
    CSerialRingBuffer ring(kRingMappingSize, SRingSettings{"Global\\bad/name", pf::SharedMemory::kNoGroup});
    EXPECT_EQ(ring.Open(), kRingCannotOpen);
    EXPECT_EQ(ring.SystemError(), EINVAL);
    uint8_t b[4] = {};
    // Without a mapping every call answers with the open failure, and Close on such a ring still
    // returns 0.
    EXPECT_EQ(ring.Read(4, b), kRingCannotOpen);
    EXPECT_EQ(ring.Write(4, b), kRingCannotOpen);
    EXPECT_EQ(ring.GetFreeSpace(), kRingCannotOpen);
    EXPECT_EQ(ring.GetUsedBytes(), kRingCannotOpen);
    EXPECT_EQ(ring.Close(), 0);
    EXPECT_EQ(RingFailureText(ring),
              u"No serial input: cannot open the shared-memory ring /bad/name (Invalid argument).");
    // A size of 10 is smaller than the 24-byte header and is refused as bad arguments.
    CSerialRingBuffer tiny(10);
    EXPECT_EQ(tiny.Open(), kRingBadArguments);
}

// Every kernel call of Open failed in turn: the right result, nothing left open, and no
// half-made object that would make the next Open fail.
TEST(SerialRing, FailedKernelCallsDuringOpen) {
    struct Fault {
        pf::SysCall kind;
        int32_t result;
    };
    // Open's four kernel steps, each failed in turn: a failed mmap gives kRingCannotMap, and each
    // of the other three gives kRingCannotOpen.
    for (const Fault f : {Fault{pf::SysCall::ShmOpen, kRingCannotOpen}, Fault{pf::SysCall::Chmod, kRingCannotOpen},
                          Fault{pf::SysCall::Truncate, kRingCannotOpen}, Fault{pf::SysCall::Mmap, kRingCannotMap}}) {
        UniqueRing name;
        CSerialRingBuffer ring(kRingMappingSize, name.Settings());
        {
            // While the injector lives, a call of this kind fails with ENOMEM; Fired shows that
            // the fault was really hit, so a row cannot pass by skipping the step.
            pf::FaultInjector fault(f.kind, 1, ENOMEM);
            EXPECT_EQ(ring.Open(), f.result) << static_cast<int>(f.kind);
            EXPECT_TRUE(fault.Fired());
        }
        EXPECT_EQ(ring.SystemError(), ENOMEM);
        EXPECT_FALSE(ring.IsOpen());
        // Once the injector is gone, the same ring opens with its full 65535 free bytes.
        ASSERT_EQ(ring.Open(), 0) << static_cast<int>(f.kind);
        EXPECT_EQ(ring.GetFreeSpace(), 65535);
    }
}
