// A Vulkan layer for measuring any Vulkan program from outside, the game and
// the reference alike: it counts the Vulkan objects alive (every vkCreate* and
// vkAllocate* against its vkDestroy* or vkFree*, command buffers and descriptor
// sets also against the pool that frees them) and writes, for every
// vkQueuePresentKHR, when it returned and how many objects were alive then.
//
// Enabled from outside, like the validation layer:
//
//     VK_LAYER_PATH=<dir of VkLayer_kartovo_measure.json>
//     VK_INSTANCE_LAYERS=VK_LAYER_KARTOVO_measure[:VK_LAYER_KHRONOS_validation]
//     KARTOVO_MEASURE_LOG=<file>
//
// Lines of the log:
//
//     present <time_ns> <live objects>
//     swapchain <time_ns> <present mode>                      (VkPresentModeKHR, at each creation)
//     objects <time_ns> <live objects> <kind>=<count>...     (at each vkDestroyInstance and at exit)
//
// time_ns is CLOCK_MONOTONIC in nanoseconds. Presents are buffered and written
// once a second, so that recording one costs no system call.

#include <vulkan/vk_layer.h>
#include <vulkan/vulkan_core.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include <fcntl.h>
#include <unistd.h>

namespace {

// ---------------------------------------------------------------------------
// What is counted

// Objects made and destroyed by one pair of device commands of the same shape.
#define KARTOVO_SIMPLE_DEVICE_OBJECTS(X)                                                        \
    X(Buffer, vkCreateBuffer, vkDestroyBuffer, VkBufferCreateInfo, VkBuffer)                    \
    X(BufferView, vkCreateBufferView, vkDestroyBufferView, VkBufferViewCreateInfo, VkBufferView) \
    X(Image, vkCreateImage, vkDestroyImage, VkImageCreateInfo, VkImage)                         \
    X(ImageView, vkCreateImageView, vkDestroyImageView, VkImageViewCreateInfo, VkImageView)     \
    X(Sampler, vkCreateSampler, vkDestroySampler, VkSamplerCreateInfo, VkSampler)               \
    X(DeviceMemory, vkAllocateMemory, vkFreeMemory, VkMemoryAllocateInfo, VkDeviceMemory)       \
    X(Semaphore, vkCreateSemaphore, vkDestroySemaphore, VkSemaphoreCreateInfo, VkSemaphore)     \
    X(Fence, vkCreateFence, vkDestroyFence, VkFenceCreateInfo, VkFence)                         \
    X(Event, vkCreateEvent, vkDestroyEvent, VkEventCreateInfo, VkEvent)                         \
    X(QueryPool, vkCreateQueryPool, vkDestroyQueryPool, VkQueryPoolCreateInfo, VkQueryPool)     \
    X(ShaderModule, vkCreateShaderModule, vkDestroyShaderModule, VkShaderModuleCreateInfo,      \
      VkShaderModule)                                                                           \
    X(PipelineLayout, vkCreatePipelineLayout, vkDestroyPipelineLayout,                          \
      VkPipelineLayoutCreateInfo, VkPipelineLayout)                                             \
    X(PipelineCache, vkCreatePipelineCache, vkDestroyPipelineCache, VkPipelineCacheCreateInfo,  \
      VkPipelineCache)                                                                          \
    X(RenderPass, vkCreateRenderPass, vkDestroyRenderPass, VkRenderPassCreateInfo, VkRenderPass) \
    X(Framebuffer, vkCreateFramebuffer, vkDestroyFramebuffer, VkFramebufferCreateInfo,          \
      VkFramebuffer)                                                                            \
    X(DescriptorSetLayout, vkCreateDescriptorSetLayout, vkDestroyDescriptorSetLayout,           \
      VkDescriptorSetLayoutCreateInfo, VkDescriptorSetLayout)                                   \
    X(Swapchain, vkCreateSwapchainKHR, vkDestroySwapchainKHR, VkSwapchainCreateInfoKHR,         \
      VkSwapchainKHR)

// Each kind is an index into both live and kind_names. The enumerators before Pipeline come from
// the list above in its order, so Buffer is 0; the handwritten ones follow. Count must stay last,
// because it gives both arrays their size, 26 with the list as it stands.
enum class Kind : std::size_t {
#define KARTOVO_KIND(kind, create, destroy, info, handle) kind,
    // One more line in the list also gives a kind its name, its two DeviceTable entries, its pair
    // of layer functions and its place in the lookup. That works only for commands that take
    // device, info, allocator and output to create, and device, handle and allocator to destroy;
    // others need functions of their own.
    KARTOVO_SIMPLE_DEVICE_OBJECTS(KARTOVO_KIND)
#undef KARTOVO_KIND
    Pipeline,
    CommandPool,
    // Goes either by itself or with its pool, so the device table also keeps a number for each
    // pool. The same holds for DescriptorSet.
    CommandBuffer,
    DescriptorPool,
    DescriptorSet,
    Device,
    Instance,
    Surface,
    // Shared by debug report callbacks and debug utils messengers, which the log does not tell
    // apart.
    DebugCallback,
    Count,
};

// The order must match Kind. The first part follows by itself, but the strings after it are kept
// in step by hand: a missing one would still compile and leave a null pointer at the end, and a
// swapped pair would log counts under the wrong names.
constexpr std::array<const char*, static_cast<std::size_t>(Kind::Count)> kind_names{
#define KARTOVO_KIND_NAME(kind, create, destroy, info, handle) #kind,
    KARTOVO_SIMPLE_DEVICE_OBJECTS(KARTOVO_KIND_NAME)
#undef KARTOVO_KIND_NAME
    "Pipeline", "CommandPool", "CommandBuffer", "DescriptorPool", "DescriptorSet",
    "Device", "Instance", "Surface", "DebugCallback",
};

// Atomic, so that commands on several threads can count without a lock. The atomics need no
// destruction, so ~Log can still read them while the program exits.
std::array<std::atomic<std::int64_t>, static_cast<std::size_t>(Kind::Count)> live{};

// One change may stand for several objects, such as -3 for the command buffers that go with their
// pool.
void count(Kind kind, std::int64_t change) { live[static_cast<std::size_t>(kind)] += change; }

// Reads the kinds one after another, not as one snapshot. If another thread makes or destroys
// objects meanwhile, the sum may hold some of those changes and miss others.
std::int64_t total_live() {
    std::int64_t total = 0;
    for (const auto& n : live) {
        total += n.load();
    }
    return total;
}

std::int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened before the multiplication, since a 32-bit product would overflow after about two
    // seconds. 5 s and 250 ns give 5000000250.
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// ---------------------------------------------------------------------------
// The log

class Log {
public:
    // Runs at normal exit, because the log is a function-local static, and adds the last objects
    // line. It does not open the file itself: if no swapchain, present or instance destruction was
    // logged before, there is no descriptor and nothing is written.
    ~Log() {
        std::lock_guard lock(mutex_);
        if (fd_ >= 0) {
            write_objects_locked();
            flush_locked();
            ::close(fd_);
        }
    }

    // The caller takes the time and the count before the lock, so lines from threads that present
    // at the same moment can stand slightly out of time order.
    void present(std::int64_t time, std::int64_t objects) {
        std::lock_guard lock(mutex_);
        if (!open_locked()) {
            return;
        }
        put_line_locked("present ", time, objects);
        // Once a second at most, so that a program stopped by a signal leaves
        // all but its last second behind.
        if (time - flushed_ > 1'000'000'000) {
            flush_locked();
            flushed_ = time;
        }
    }

    // The line stays in the buffer until the next flush, which comes with a present, an objects
    // line, a nearly full buffer or the end of the program.
    void swapchain(std::int64_t time, VkPresentModeKHR mode) {
        std::lock_guard lock(mutex_);
        if (open_locked()) {
            put_line_locked("swapchain ", time, static_cast<std::int64_t>(mode));
        }
    }

    // Flushes at once, so the counts reach the file even if the process later ends without running
    // destructors.
    void objects() {
        std::lock_guard lock(mutex_);
        if (open_locked()) {
            write_objects_locked();
            flush_locked();
        }
    }

private:
    // "<tag><time> <value>", written out when the buffer is nearly full.
    void put_line_locked(const char* tag, std::int64_t time, std::int64_t value) {
        put(tag);
        put(time, ' ');
        put(value, '\n');
        // Keeps at least 1024 bytes free between lines, and the put functions rely on that room. A
        // present line needs 50 bytes at most; an objects line with all 26 kinds and the widest
        // numbers stays under 900. Longer names or many more kinds would call for a larger
        // reserve.
        if (buffer_.size() - used_ < 1024) {
            flush_locked();
        }
    }

    // Opens the file on first use and tries only once. With the variable unset or empty, or after
    // a failed open, fd_ stays -1 and later calls return false without looking at the environment
    // or the file system again.
    bool open_locked() {
        if (!tried_) {
            tried_ = true;
            const char* path = std::getenv("KARTOVO_MEASURE_LOG");
            if (path != nullptr && *path != '\0') {
                // O_TRUNC drops what an earlier run left under the same path. O_CLOEXEC keeps the
                // descriptor out of programs that this process executes.
                fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            }
        }
        return fd_ >= 0;
    }

    // Kinds at 0 are left out, so after everything counted has been released the line holds only
    // the time and a total of 0. The total and the single counts are read separately and can
    // disagree if other threads are still at work.
    void write_objects_locked() {
        put("objects ");
        put(now_ns(), ' ');
        put(total_live(), ' ');
        for (std::size_t k = 0; k < kind_names.size(); ++k) {
            // Read once into n, so that the value tested is also the value printed.
            if (const std::int64_t n = live[k].load(); n != 0) {
                put(kind_names[k]);
                put("=");
                put(n, ' ');
            }
        }
        put("\n");
    }

    void put(std::string_view text) {
        std::memcpy(buffer_.data() + used_, text.data(), text.size());
        used_ += text.size();
    }
    void put(std::int64_t value, char separator) {
        // to_chars writes no terminating zero, so its end pointer is the place for the separator.
        // The value 42 with a newline moves used_ on by 3.
        char* end = std::to_chars(buffer_.data() + used_, buffer_.data() + buffer_.size(), value).ptr;
        *end++ = separator;
        used_ = static_cast<std::size_t>(end - buffer_.data());
    }

    void flush_locked() {
        std::size_t written = 0;
        while (written < used_) {
            // write may take only part of the data, so the loop goes on from where it stopped. If
            // a signal interrupts the call before anything is written, it is simply repeated.
            const ssize_t n = ::write(fd_, buffer_.data() + written, used_ - written);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            written += static_cast<std::size_t>(n);
        }
        // Also reached after a failed write. The unwritten rest is dropped then, so a full disk
        // costs log lines, but the buffer has its room back.
        used_ = 0;
    }

    // Guards the members below. The functions ending in _locked, and both put functions, expect
    // the caller to hold it; it is not recursive, so they must not call the public ones.
    std::mutex mutex_;
    bool tried_ = false;
    // Stays -1 until open_locked succeeds, and is what the destructor goes by.
    int fd_ = -1;
    // 256 KiB, enough for more than 5000 present lines even at their widest. It is part of the log
    // object, so recording a line allocates nothing.
    std::array<char, 1 << 18> buffer_{};
    std::size_t used_ = 0;
    // The time of the last flush made by present; other flushes leave it alone. It starts at 0, so
    // the first present is written at once when the clock is already past one second. After a
    // flush at 5.0 s, a present at 6.0 s only fills the buffer and one at 6.1 s writes it out.
    std::int64_t flushed_ = 0;
};

// The first call sets the log up, which the language makes safe between threads, and normal exit
// destroys it. A process ended by a signal or by _exit skips the destructor and with it the last
// objects line.
Log& measure_log() {
    static Log the_log;
    return the_log;
}

// ---------------------------------------------------------------------------
// The next layer's commands, per instance and per device

using CreateSurface = VkResult(VKAPI_PTR*)(VkInstance, const void*, const VkAllocationCallbacks*, VkSurfaceKHR*);

// Pointers into the next layer or the driver, looked up once in layer_vkCreateInstance. Entries of
// extensions the instance did not enable can be null. layer_vkGetInstanceProcAddr hands out this
// layer's function only where the next layer has the command, so a program that looks commands up
// there does not run into a null entry.
struct InstanceTable {
    PFN_vkGetInstanceProcAddr get_instance_proc_addr = nullptr;
    PFN_vkDestroyInstance vkDestroyInstance = nullptr;
    // The info structure is passed on as an untyped pointer and not read here, so the XCB and Xlib
    // headers are not needed.
    CreateSurface vkCreateXcbSurfaceKHR = nullptr;
    CreateSurface vkCreateXlibSurfaceKHR = nullptr;
    PFN_vkDestroySurfaceKHR vkDestroySurfaceKHR = nullptr;
    PFN_vkCreateDebugReportCallbackEXT vkCreateDebugReportCallbackEXT = nullptr;
    PFN_vkDestroyDebugReportCallbackEXT vkDestroyDebugReportCallbackEXT = nullptr;
    PFN_vkCreateDebugUtilsMessengerEXT vkCreateDebugUtilsMessengerEXT = nullptr;
    PFN_vkDestroyDebugUtilsMessengerEXT vkDestroyDebugUtilsMessengerEXT = nullptr;
};

// The same for one device, with the numbers kept for each pool. Fields are named after their
// commands because KARTOVO_LOAD forms the field and the lookup string from one name. The pointers
// are only read once the table is registered, so they are used without a lock; the two maps keep
// changing and need tables_mutex.
struct DeviceTable {
    PFN_vkGetDeviceProcAddr get_device_proc_addr = nullptr;
    PFN_vkDestroyDevice vkDestroyDevice = nullptr;
#define KARTOVO_TABLE_ENTRY(kind, create, destroy, info, handle) \
    PFN_##create create = nullptr;                             \
    PFN_##destroy destroy = nullptr;
    KARTOVO_SIMPLE_DEVICE_OBJECTS(KARTOVO_TABLE_ENTRY)
#undef KARTOVO_TABLE_ENTRY
    PFN_vkCreateGraphicsPipelines vkCreateGraphicsPipelines = nullptr;
    PFN_vkCreateComputePipelines vkCreateComputePipelines = nullptr;
    PFN_vkDestroyPipeline vkDestroyPipeline = nullptr;
    PFN_vkCreateCommandPool vkCreateCommandPool = nullptr;
    PFN_vkDestroyCommandPool vkDestroyCommandPool = nullptr;
    PFN_vkAllocateCommandBuffers vkAllocateCommandBuffers = nullptr;
    PFN_vkFreeCommandBuffers vkFreeCommandBuffers = nullptr;
    PFN_vkCreateDescriptorPool vkCreateDescriptorPool = nullptr;
    PFN_vkDestroyDescriptorPool vkDestroyDescriptorPool = nullptr;
    PFN_vkResetDescriptorPool vkResetDescriptorPool = nullptr;
    PFN_vkAllocateDescriptorSets vkAllocateDescriptorSets = nullptr;
    PFN_vkFreeDescriptorSets vkFreeDescriptorSets = nullptr;
    PFN_vkQueuePresentKHR vkQueuePresentKHR = nullptr;
    // The children a pool frees when it goes or is reset.
    std::unordered_map<std::uint64_t, std::int64_t> command_buffers_of_pool;
    // The key is the raw pool handle, the value the sets allocated from it and not yet freed. The
    // entry goes when the pool is destroyed or reset.
    std::unordered_map<std::uint64_t, std::int64_t> descriptor_sets_of_pool;
};

// Dispatchable handles start with the loader's dispatch table: children of one
// instance or device share it, so it identifies their parent.
void* key(const void* handle) { return *static_cast<void* const*>(handle); }

// Handles that are not dispatchable are pointers on 64-bit targets and 64-bit integers on 32-bit
// ones. Both branches give the one key type of the pool maps.
template <class H>
std::uint64_t raw(H handle) {
    if constexpr (std::is_pointer_v<H>) {
        return reinterpret_cast<std::uint64_t>(handle);
    } else {
        return static_cast<std::uint64_t>(handle);
    }
}

// Guards the two maps below and the pool maps inside each DeviceTable. It is not recursive, so
// instance_table, device_table and forget_sets must be called without it. It is also released
// before a call goes to the next layer, which may take long or come back into this one.
std::mutex tables_mutex;
std::unordered_map<void*, std::unique_ptr<InstanceTable>> instances;
std::unordered_map<void*, std::unique_ptr<DeviceTable>> devices;

// The reference outlives the lock because the table sits on the heap and goes only in
// layer_vkDestroyInstance, and Vulkan does not allow an instance to be used while it is being
// destroyed. The instance must be registered, since at throws for an unknown key.
InstanceTable& instance_table(const void* handle) {
    std::lock_guard lock(tables_mutex);
    return *instances.at(key(handle));
}

// Takes a VkQueue as well as a VkDevice, since both start with the same dispatch pointer. The
// reference holds until layer_vkDestroyDevice, as for instances.
DeviceTable& device_table(const void* handle) {
    std::lock_guard lock(tables_mutex);
    return *devices.at(key(handle));
}

// ---------------------------------------------------------------------------
// Device commands

// What the log says of a new object beyond its count: the present mode of a
// swapchain, since the reference and the game may not present alike.
template <class Info>
void note_created(const Info&) {}
// Overload resolution prefers this to the empty template for exactly this info type, so the shared
// create function needs no special case. The mode logged is the one the program asked for, as a
// number: FIFO appears as 2.
void note_created(const VkSwapchainCreateInfoKHR& info) { measure_log().swapchain(now_ns(), info.presentMode); }

// The create function counts only after success, because a failed call leaves no object. The
// destroy function counts before it passes the call on and skips null handles, which Vulkan lets a
// program destroy without effect. vkAllocateMemory and vkFreeMemory have the same shape and need
// nothing more. The functions take their names from the commands, as layer_vkCreateBuffer does,
// and KARTOVO_MATCH finds them by that pattern.
#define KARTOVO_SIMPLE_COMMANDS(kind, create, destroy, info, handle)                                    \
    VKAPI_ATTR VkResult VKAPI_CALL layer_##create(VkDevice device, const info* create_info,             \
                                                  const VkAllocationCallbacks* allocator, handle* out) { \
        const VkResult result = device_table(device).create(device, create_info, allocator, out);       \
        if (result == VK_SUCCESS) {                                                                     \
            count(Kind::kind, 1);                                                                       \
            note_created(*create_info);                                                                 \
        }                                                                                               \
        return result;                                                                                  \
    }                                                                                                   \
    VKAPI_ATTR void VKAPI_CALL layer_##destroy(VkDevice device, handle object,                          \
                                               const VkAllocationCallbacks* allocator) {                \
        if (object != VK_NULL_HANDLE) {                                                                 \
            count(Kind::kind, -1);                                                                      \
        }                                                                                               \
        device_table(device).destroy(device, object, allocator);                                        \
    }
KARTOVO_SIMPLE_DEVICE_OBJECTS(KARTOVO_SIMPLE_COMMANDS)
#undef KARTOVO_SIMPLE_COMMANDS

// Pipelines: a failed batch may still have made some of them.
std::int64_t made(std::uint32_t n, const VkPipeline* pipelines) {
    std::int64_t k = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        // Of three handles with the second one null, two count.
        k += pipelines[i] != VK_NULL_HANDLE ? 1 : 0;
    }
    return k;
}

VKAPI_ATTR VkResult VKAPI_CALL layer_vkCreateGraphicsPipelines(VkDevice device, VkPipelineCache cache, std::uint32_t n,
                                                               const VkGraphicsPipelineCreateInfo* infos,
                                                               const VkAllocationCallbacks* allocator,
                                                               VkPipeline* pipelines) {
    const VkResult result = device_table(device).vkCreateGraphicsPipelines(device, cache, n, infos, allocator, pipelines);
    // VK_PIPELINE_COMPILE_REQUIRED is a positive code that can come with null entries in the
    // array. That is why the handles are counted here and n is not simply added.
    if (result >= VK_SUCCESS || result == VK_PIPELINE_COMPILE_REQUIRED) {
        count(Kind::Pipeline, made(n, pipelines));
    }
    return result;
}

// Counts like the graphics version and under the same kind, since vkDestroyPipeline serves both
// and does not say which one it gets.
VKAPI_ATTR VkResult VKAPI_CALL layer_vkCreateComputePipelines(VkDevice device, VkPipelineCache cache, std::uint32_t n,
                                                              const VkComputePipelineCreateInfo* infos,
                                                              const VkAllocationCallbacks* allocator,
                                                              VkPipeline* pipelines) {
    const VkResult result = device_table(device).vkCreateComputePipelines(device, cache, n, infos, allocator, pipelines);
    if (result >= VK_SUCCESS || result == VK_PIPELINE_COMPILE_REQUIRED) {
        count(Kind::Pipeline, made(n, pipelines));
    }
    return result;
}

VKAPI_ATTR void VKAPI_CALL layer_vkDestroyPipeline(VkDevice device, VkPipeline pipeline,
                                                   const VkAllocationCallbacks* allocator) {
    // Destroying a null pipeline is allowed and must not lower the count. The call is passed on
    // all the same.
    if (pipeline != VK_NULL_HANDLE) {
        count(Kind::Pipeline, -1);
    }
    device_table(device).vkDestroyPipeline(device, pipeline, allocator);
}

VKAPI_ATTR VkResult VKAPI_CALL layer_vkCreateCommandPool(VkDevice device, const VkCommandPoolCreateInfo* info,
                                                         const VkAllocationCallbacks* allocator, VkCommandPool* pool) {
    const VkResult result = device_table(device).vkCreateCommandPool(device, info, allocator, pool);
    if (result == VK_SUCCESS) {
        // The pool has no entry in command_buffers_of_pool yet; the first allocation makes one,
        // starting from 0.
        count(Kind::CommandPool, 1);
    }
    return result;
}

// Destroying a pool frees its command buffers without a call for each, so their number comes from
// the table. With 3 allocated and 1 freed before, the entry holds 2, and CommandBuffer falls by 2
// as CommandPool falls by 1.
VKAPI_ATTR void VKAPI_CALL layer_vkDestroyCommandPool(VkDevice device, VkCommandPool pool,
                                                      const VkAllocationCallbacks* allocator) {
    DeviceTable& table = device_table(device);
    if (pool != VK_NULL_HANDLE) {
        count(Kind::CommandPool, -1);
        std::lock_guard lock(tables_mutex);
        // Must come before the call below: once the pool is gone, the driver may give the same
        // handle value to a new pool on another thread, whose entry would then be erased. A pool
        // that never allocated has no entry, and find does not make one.
        if (auto found = table.command_buffers_of_pool.find(raw(pool)); found != table.command_buffers_of_pool.end()) {
            count(Kind::CommandBuffer, -found->second);
            table.command_buffers_of_pool.erase(found);
        }
    }
    table.vkDestroyCommandPool(device, pool, allocator);
}

// Vulkan makes either all the requested buffers or none, so on success the requested number can be
// added as it is. It goes to the total and to the entry of the pool, and both must change together
// for the pool's destruction to come out right.
VKAPI_ATTR VkResult VKAPI_CALL layer_vkAllocateCommandBuffers(VkDevice device, const VkCommandBufferAllocateInfo* info,
                                                              VkCommandBuffer* buffers) {
    DeviceTable& table = device_table(device);
    const VkResult result = table.vkAllocateCommandBuffers(device, info, buffers);
    if (result == VK_SUCCESS) {
        count(Kind::CommandBuffer, info->commandBufferCount);
        std::lock_guard lock(tables_mutex);
        table.command_buffers_of_pool[raw(info->commandPool)] += info->commandBufferCount;
    }
    return result;
}

VKAPI_ATTR void VKAPI_CALL layer_vkFreeCommandBuffers(VkDevice device, VkCommandPool pool, std::uint32_t n,
                                                      const VkCommandBuffer* buffers) {
    DeviceTable& table = device_table(device);
    std::int64_t freed = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        // Null entries are allowed in the array and free nothing. The sum is signed, so that
        // negating it below gives a true negative number and does not wrap around.
        freed += buffers[i] != VK_NULL_HANDLE ? 1 : 0;
    }
    count(Kind::CommandBuffer, -freed);
    {
        std::lock_guard lock(tables_mutex);
        // Without this, destroying the pool later would take the same buffers off the count a
        // second time.
        table.command_buffers_of_pool[raw(pool)] -= freed;
    }
    table.vkFreeCommandBuffers(device, pool, n, buffers);
}

VKAPI_ATTR VkResult VKAPI_CALL layer_vkCreateDescriptorPool(VkDevice device, const VkDescriptorPoolCreateInfo* info,
                                                            const VkAllocationCallbacks* allocator,
                                                            VkDescriptorPool* pool) {
    const VkResult result = device_table(device).vkCreateDescriptorPool(device, info, allocator, pool);
    // Only the pool is counted here. Its sets are added as layer_vkAllocateDescriptorSets makes
    // them, not by the maxSets of the info.
    if (result == VK_SUCCESS) {
        count(Kind::DescriptorPool, 1);
    }
    return result;
}

// The sets of `pool` are gone with it.
void forget_sets(DeviceTable& table, VkDescriptorPool pool) {
    // Takes the lock itself, so callers must not hold it. layer_vkDestroyDescriptorPool and
    // layer_vkResetDescriptorPool both come through here before they pass their call on.
    std::lock_guard lock(tables_mutex);
    if (auto found = table.descriptor_sets_of_pool.find(raw(pool)); found != table.descriptor_sets_of_pool.end()) {
        count(Kind::DescriptorSet, -found->second);
        // With the entry gone, a pool that was reset starts again from 0 at its next allocation.
        table.descriptor_sets_of_pool.erase(found);
    }
}

// The sets are taken off before the call goes on, for the same reason as with command pools:
// afterwards the handle value may already belong to another pool.
VKAPI_ATTR void VKAPI_CALL layer_vkDestroyDescriptorPool(VkDevice device, VkDescriptorPool pool,
                                                         const VkAllocationCallbacks* allocator) {
    DeviceTable& table = device_table(device);
    if (pool != VK_NULL_HANDLE) {
        count(Kind::DescriptorPool, -1);
        forget_sets(table, pool);
    }
    table.vkDestroyDescriptorPool(device, pool, allocator);
}

// A reset frees the sets but keeps the pool, so the DescriptorPool count does not change.
// Resetting a pool with 8 live sets lowers the total by 8.
VKAPI_ATTR VkResult VKAPI_CALL layer_vkResetDescriptorPool(VkDevice device, VkDescriptorPool pool,
                                                           VkDescriptorPoolResetFlags flags) {
    DeviceTable& table = device_table(device);
    forget_sets(table, pool);
    return table.vkResetDescriptorPool(device, pool, flags);
}

VKAPI_ATTR VkResult VKAPI_CALL layer_vkAllocateDescriptorSets(VkDevice device, const VkDescriptorSetAllocateInfo* info,
                                                              VkDescriptorSet* sets) {
    DeviceTable& table = device_table(device);
    const VkResult result = table.vkAllocateDescriptorSets(device, info, sets);
    if (result == VK_SUCCESS) {
        count(Kind::DescriptorSet, info->descriptorSetCount);
        std::lock_guard lock(tables_mutex);
        // Kept for each pool because neither a reset nor a destruction tells how many sets go with
        // it.
        table.descriptor_sets_of_pool[raw(info->descriptorPool)] += info->descriptorSetCount;
    }
    return result;
}

VKAPI_ATTR VkResult VKAPI_CALL layer_vkFreeDescriptorSets(VkDevice device, VkDescriptorPool pool, std::uint32_t n,
                                                          const VkDescriptorSet* sets) {
    DeviceTable& table = device_table(device);
    std::int64_t freed = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        freed += sets[i] != VK_NULL_HANDLE ? 1 : 0;
    }
    // Unlike vkFreeCommandBuffers this command returns a result, so the count waits for it and
    // changes only on success.
    const VkResult result = table.vkFreeDescriptorSets(device, pool, n, sets);
    if (result == VK_SUCCESS) {
        count(Kind::DescriptorSet, -freed);
        std::lock_guard lock(tables_mutex);
        table.descriptor_sets_of_pool[raw(pool)] -= freed;
    }
    return result;
}

// The time is taken after the next layer returns, so any waiting inside the present is part of the
// interval between two lines. Each call gives one line, whatever its result and however many
// swapchains the info names.
VKAPI_ATTR VkResult VKAPI_CALL layer_vkQueuePresentKHR(VkQueue queue, const VkPresentInfoKHR* info) {
    const VkResult result = device_table(queue).vkQueuePresentKHR(queue, info);
    measure_log().present(now_ns(), total_live());
    return result;
}

VKAPI_ATTR void VKAPI_CALL layer_vkDestroyDevice(VkDevice device, const VkAllocationCallbacks* allocator) {
    if (device == VK_NULL_HANDLE) {
        return;
    }
    // Takes the table out of the map, so that its pointer to vkDestroyDevice can still be used
    // once the entry is gone.
    std::unique_ptr<DeviceTable> table;
    {
        std::lock_guard lock(tables_mutex);
        // The key is read from the device itself, so this must come before the device is
        // destroyed. Erasing first also matters because a device created later may get a dispatch
        // table at the same address.
        auto found = devices.find(key(device));
        table = std::move(found->second);
        devices.erase(found);
    }
    // Only the device is taken off. Objects the program did not destroy before it stay in their
    // counts and show up in the objects lines.
    count(Kind::Device, -1);
    table->vkDestroyDevice(device, allocator);
}

// ---------------------------------------------------------------------------
// Instance commands

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL layer_vkGetDeviceProcAddr(VkDevice device, const char* name);

// Finds this layer's link in the chain, passes the call on, and only after success fills and
// registers the table that the other device functions look up. On failure nothing is registered or
// counted.
VKAPI_ATTR VkResult VKAPI_CALL layer_vkCreateDevice(VkPhysicalDevice physical_device, const VkDeviceCreateInfo* info,
                                                    const VkAllocationCallbacks* allocator, VkDevice* device) {
    // The loader puts its link structure among the program's own in the pNext chain. Vulkan
    // structures in such a chain start with sType and pNext, so the walk can read those two
    // through this type; function is looked at only once sType matches, as the loader uses the
    // same sType for other data too.
    auto* link = static_cast<VkLayerDeviceCreateInfo*>(const_cast<void*>(info->pNext));
    while (link != nullptr && !(link->sType == VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO &&
                                link->function == VK_LAYER_LINK_INFO)) {
        link = static_cast<VkLayerDeviceCreateInfo*>(const_cast<void*>(link->pNext));
    }
    if (link == nullptr) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    const PFN_vkGetInstanceProcAddr gipa = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    const PFN_vkGetDeviceProcAddr gdpa = link->u.pLayerInfo->pfnNextGetDeviceProcAddr;
    // Moves the link on, so that the next layer finds its own entry there and not this one. The
    // two pointers above must be read first.
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;
    auto create = reinterpret_cast<PFN_vkCreateDevice>(gipa(VK_NULL_HANDLE, "vkCreateDevice"));
    const VkResult result = create(physical_device, info, allocator, device);
    if (result != VK_SUCCESS) {
        return result;
    }
    auto table = std::make_unique<DeviceTable>();
    table->get_device_proc_addr = gdpa;
// The lookup goes through gdpa and not through this layer, so the entries lead onwards and not
// back here. Commands of extensions that were not enabled, such as the swapchain ones, can come
// back null.
#define KARTOVO_LOAD(name) table->name = reinterpret_cast<PFN_##name>(gdpa(*device, #name));
    KARTOVO_LOAD(vkDestroyDevice)
#define KARTOVO_LOAD_PAIR(kind, create, destroy, info, handle) KARTOVO_LOAD(create) KARTOVO_LOAD(destroy)
    KARTOVO_SIMPLE_DEVICE_OBJECTS(KARTOVO_LOAD_PAIR)
#undef KARTOVO_LOAD_PAIR
    KARTOVO_LOAD(vkCreateGraphicsPipelines)
    KARTOVO_LOAD(vkCreateComputePipelines)
    KARTOVO_LOAD(vkDestroyPipeline)
    KARTOVO_LOAD(vkCreateCommandPool)
    KARTOVO_LOAD(vkDestroyCommandPool)
    KARTOVO_LOAD(vkAllocateCommandBuffers)
    KARTOVO_LOAD(vkFreeCommandBuffers)
    KARTOVO_LOAD(vkCreateDescriptorPool)
    KARTOVO_LOAD(vkDestroyDescriptorPool)
    KARTOVO_LOAD(vkResetDescriptorPool)
    KARTOVO_LOAD(vkAllocateDescriptorSets)
    KARTOVO_LOAD(vkFreeDescriptorSets)
    KARTOVO_LOAD(vkQueuePresentKHR)
#undef KARTOVO_LOAD
    {
        std::lock_guard lock(tables_mutex);
        // From here on device_table finds the device. The program gets the handle only when this
        // function returns, so its first command on it comes after the table is in place.
        devices[key(*device)] = std::move(table);
    }
    count(Kind::Device, 1);
    return VK_SUCCESS;
}

// The same steps as for a device: find the link, move it on, create, then fill and register the
// table. The type of the link structure and the gipa lookups are those for instances.
VKAPI_ATTR VkResult VKAPI_CALL layer_vkCreateInstance(const VkInstanceCreateInfo* info,
                                                      const VkAllocationCallbacks* allocator, VkInstance* instance) {
    auto* link = static_cast<VkLayerInstanceCreateInfo*>(const_cast<void*>(info->pNext));
    while (link != nullptr && !(link->sType == VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO &&
                                link->function == VK_LAYER_LINK_INFO)) {
        link = static_cast<VkLayerInstanceCreateInfo*>(const_cast<void*>(link->pNext));
    }
    if (link == nullptr) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    const PFN_vkGetInstanceProcAddr gipa = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    // The next layer reads its own entry from the same structure, so this has to happen before
    // create is called.
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;
    auto create = reinterpret_cast<PFN_vkCreateInstance>(gipa(VK_NULL_HANDLE, "vkCreateInstance"));
    // Until this has succeeded there is no instance to ask with, which is why the other commands
    // are looked up only afterwards.
    const VkResult result = create(info, allocator, instance);
    if (result != VK_SUCCESS) {
        return result;
    }
    auto table = std::make_unique<InstanceTable>();
    table->get_instance_proc_addr = gipa;
    table->vkDestroyInstance = reinterpret_cast<PFN_vkDestroyInstance>(gipa(*instance, "vkDestroyInstance"));
    table->vkCreateXcbSurfaceKHR = reinterpret_cast<CreateSurface>(gipa(*instance, "vkCreateXcbSurfaceKHR"));
    table->vkCreateXlibSurfaceKHR = reinterpret_cast<CreateSurface>(gipa(*instance, "vkCreateXlibSurfaceKHR"));
    table->vkDestroySurfaceKHR = reinterpret_cast<PFN_vkDestroySurfaceKHR>(gipa(*instance, "vkDestroySurfaceKHR"));
    table->vkCreateDebugReportCallbackEXT =
        reinterpret_cast<PFN_vkCreateDebugReportCallbackEXT>(gipa(*instance, "vkCreateDebugReportCallbackEXT"));
    table->vkDestroyDebugReportCallbackEXT =
        reinterpret_cast<PFN_vkDestroyDebugReportCallbackEXT>(gipa(*instance, "vkDestroyDebugReportCallbackEXT"));
    table->vkCreateDebugUtilsMessengerEXT =
        reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(gipa(*instance, "vkCreateDebugUtilsMessengerEXT"));
    table->vkDestroyDebugUtilsMessengerEXT =
        reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(gipa(*instance, "vkDestroyDebugUtilsMessengerEXT"));
    {
        std::lock_guard lock(tables_mutex);
        // Physical devices need no entry of their own: layer_vkCreateDevice works from its link
        // and does not look this table up.
        instances[key(*instance)] = std::move(table);
    }
    count(Kind::Instance, 1);
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL layer_vkDestroyInstance(VkInstance instance, const VkAllocationCallbacks* allocator) {
    if (instance == VK_NULL_HANDLE) {
        return;
    }
    std::unique_ptr<InstanceTable> table;
    {
        // The lock covers only the map. It is released before the call below, and the table moved
        // out above keeps the needed pointer alive.
        std::lock_guard lock(tables_mutex);
        auto found = instances.find(key(instance));
        table = std::move(found->second);
        instances.erase(found);
    }
    count(Kind::Instance, -1);
    table->vkDestroyInstance(instance, allocator);
    // Comes after the instance is taken off the count, so a program that released everything
    // counted gets a total of 0. A program with several instances gets one line for each.
    measure_log().objects();
}

VKAPI_ATTR VkResult VKAPI_CALL layer_vkCreateXcbSurfaceKHR(VkInstance instance, const void* info,
                                                           const VkAllocationCallbacks* allocator,
                                                           VkSurfaceKHR* surface) {
    const VkResult result = instance_table(instance).vkCreateXcbSurfaceKHR(instance, info, allocator, surface);
    // Both surface commands add to one kind, since vkDestroySurfaceKHR does not tell which of them
    // made the surface.
    if (result == VK_SUCCESS) {
        count(Kind::Surface, 1);
    }
    return result;
}

VKAPI_ATTR VkResult VKAPI_CALL layer_vkCreateXlibSurfaceKHR(VkInstance instance, const void* info,
                                                            const VkAllocationCallbacks* allocator,
                                                            VkSurfaceKHR* surface) {
    const VkResult result = instance_table(instance).vkCreateXlibSurfaceKHR(instance, info, allocator, surface);
    if (result == VK_SUCCESS) {
        count(Kind::Surface, 1);
    }
    return result;
}

VKAPI_ATTR void VKAPI_CALL layer_vkDestroySurfaceKHR(VkInstance instance, VkSurfaceKHR surface,
                                                     const VkAllocationCallbacks* allocator) {
    // A null surface may be passed to this command, and then nothing goes away.
    if (surface != VK_NULL_HANDLE) {
        count(Kind::Surface, -1);
    }
    instance_table(instance).vkDestroySurfaceKHR(instance, surface, allocator);
}

VKAPI_ATTR VkResult VKAPI_CALL layer_vkCreateDebugReportCallbackEXT(VkInstance instance,
                                                                    const VkDebugReportCallbackCreateInfoEXT* info,
                                                                    const VkAllocationCallbacks* allocator,
                                                                    VkDebugReportCallbackEXT* callback) {
    const VkResult result =
        instance_table(instance).vkCreateDebugReportCallbackEXT(instance, info, allocator, callback);
    // The callbacks are counted because they are objects of the program too. If the validation
    // layer is on and the program registers a callback for it, the total is higher by that one.
    if (result == VK_SUCCESS) {
        count(Kind::DebugCallback, 1);
    }
    return result;
}

VKAPI_ATTR void VKAPI_CALL layer_vkDestroyDebugReportCallbackEXT(VkInstance instance,
                                                                 VkDebugReportCallbackEXT callback,
                                                                 const VkAllocationCallbacks* allocator) {
    if (callback != VK_NULL_HANDLE) {
        count(Kind::DebugCallback, -1);
    }
    instance_table(instance).vkDestroyDebugReportCallbackEXT(instance, callback, allocator);
}

VKAPI_ATTR VkResult VKAPI_CALL layer_vkCreateDebugUtilsMessengerEXT(VkInstance instance,
                                                                    const VkDebugUtilsMessengerCreateInfoEXT* info,
                                                                    const VkAllocationCallbacks* allocator,
                                                                    VkDebugUtilsMessengerEXT* messenger) {
    const VkResult result =
        instance_table(instance).vkCreateDebugUtilsMessengerEXT(instance, info, allocator, messenger);
    if (result == VK_SUCCESS) {
        count(Kind::DebugCallback, 1);
    }
    return result;
}

// Lowers the count that layer_vkCreateDebugUtilsMessengerEXT raised. It must use the same kind,
// DebugCallback, or one kind would grow while another went negative.
VKAPI_ATTR void VKAPI_CALL layer_vkDestroyDebugUtilsMessengerEXT(VkInstance instance,
                                                                 VkDebugUtilsMessengerEXT messenger,
                                                                 const VkAllocationCallbacks* allocator) {
    if (messenger != VK_NULL_HANDLE) {
        count(Kind::DebugCallback, -1);
    }
    instance_table(instance).vkDestroyDebugUtilsMessengerEXT(instance, messenger, allocator);
}

// ---------------------------------------------------------------------------
// Lookup

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL layer_vkGetInstanceProcAddr(VkInstance instance, const char* name);

// This layer's version of the device command `name`, if it has one.
PFN_vkVoidFunction device_command(std::string_view name) {
// Turns one command name into the string to compare with and the name of the function to return. A
// layer function without a line here or in instance_command is not found by lookup, and its
// objects go uncounted.
#define KARTOVO_MATCH(command) \
    if (name == #command) {    \
        return reinterpret_cast<PFN_vkVoidFunction>(&layer_##command); \
    }
#define KARTOVO_MATCH_PAIR(kind, create, destroy, info, handle) KARTOVO_MATCH(create) KARTOVO_MATCH(destroy)
    KARTOVO_SIMPLE_DEVICE_OBJECTS(KARTOVO_MATCH_PAIR)
#undef KARTOVO_MATCH_PAIR
    KARTOVO_MATCH(vkGetDeviceProcAddr)
    KARTOVO_MATCH(vkDestroyDevice)
    KARTOVO_MATCH(vkCreateGraphicsPipelines)
    KARTOVO_MATCH(vkCreateComputePipelines)
    KARTOVO_MATCH(vkDestroyPipeline)
    KARTOVO_MATCH(vkCreateCommandPool)
    KARTOVO_MATCH(vkDestroyCommandPool)
    KARTOVO_MATCH(vkAllocateCommandBuffers)
    KARTOVO_MATCH(vkFreeCommandBuffers)
    KARTOVO_MATCH(vkCreateDescriptorPool)
    KARTOVO_MATCH(vkDestroyDescriptorPool)
    KARTOVO_MATCH(vkResetDescriptorPool)
    KARTOVO_MATCH(vkAllocateDescriptorSets)
    KARTOVO_MATCH(vkFreeDescriptorSets)
    KARTOVO_MATCH(vkQueuePresentKHR)
    return nullptr;
}

// Holds the commands that are looked up with an instance, vkCreateDevice among them since it takes
// a physical device. The matching macro is shared with device_command and ends here.
PFN_vkVoidFunction instance_command(std::string_view name) {
    KARTOVO_MATCH(vkGetInstanceProcAddr)
    KARTOVO_MATCH(vkCreateInstance)
    KARTOVO_MATCH(vkDestroyInstance)
    KARTOVO_MATCH(vkCreateDevice)
    KARTOVO_MATCH(vkCreateXcbSurfaceKHR)
    KARTOVO_MATCH(vkCreateXlibSurfaceKHR)
    KARTOVO_MATCH(vkDestroySurfaceKHR)
    KARTOVO_MATCH(vkCreateDebugReportCallbackEXT)
    KARTOVO_MATCH(vkDestroyDebugReportCallbackEXT)
    KARTOVO_MATCH(vkCreateDebugUtilsMessengerEXT)
    KARTOVO_MATCH(vkDestroyDebugUtilsMessengerEXT)
    return nullptr;
#undef KARTOVO_MATCH
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL layer_vkGetDeviceProcAddr(VkDevice device, const char* name) {
    DeviceTable& table = device_table(device);
    const PFN_vkVoidFunction next = table.get_device_proc_addr(device, name);
    // A command the device does not offer (an extension not enabled) stays absent.
    if (next == nullptr) {
        return nullptr;
    }
    // For vkCreateBuffer this returns layer_vkCreateBuffer, which counts and then calls the entry
    // in the table. Commands not counted go straight to next and cost nothing extra afterwards.
    if (const PFN_vkVoidFunction own = device_command(name)) {
        return own;
    }
    return next;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL layer_vkGetInstanceProcAddr(VkInstance instance, const char* name) {
    // Without an instance there is no table to look in, and the only command this layer answers
    // for is the one that makes an instance.
    if (instance == VK_NULL_HANDLE) {
        return std::string_view(name) == "vkCreateInstance" ? reinterpret_cast<PFN_vkVoidFunction>(&layer_vkCreateInstance)
                                                            : nullptr;
    }
    InstanceTable& table = instance_table(instance);
    const PFN_vkVoidFunction next = table.get_instance_proc_addr(instance, name);
    // Asked first, so that a command missing further down is reported as missing here too, and the
    // null entry in the table is not called.
    if (next == nullptr) {
        return nullptr;
    }
    if (const PFN_vkVoidFunction own = instance_command(name)) {
        return own;
    }
    // Handled apart because instance_command does not list it. Without this, a program that got
    // vkGetDeviceProcAddr here would look up device commands past this layer. Other device
    // commands asked for with an instance get the pointer of the next layer.
    if (std::string_view(name) == "vkGetDeviceProcAddr") {
        return reinterpret_cast<PFN_vkVoidFunction>(&layer_vkGetDeviceProcAddr);
    }
    return next;
}

}  // namespace

extern "C" {

// Exported under its plain name for a loader that looks it up in the library. A loader that
// negotiates gets the same function through the structure filled in below.
VK_LAYER_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetInstanceProcAddr(VkInstance instance, const char* name) {
    return layer_vkGetInstanceProcAddr(instance, name);
}

VK_LAYER_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetDeviceProcAddr(VkDevice device, const char* name) {
    return layer_vkGetDeviceProcAddr(device, name);
}

// The loader calls this before it uses the layer, to agree on an interface version and to receive
// the lookup functions. A null pointer or an unexpected structure type is refused with an error.
VK_LAYER_EXPORT VKAPI_ATTR VkResult VKAPI_CALL vkNegotiateLoaderLayerInterfaceVersion(VkNegotiateLayerInterface* version) {
    if (version == nullptr || version->sType != LAYER_NEGOTIATE_INTERFACE_STRUCT) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    // The loader passes the highest version it knows, and the layer may only lower it. An offer of
    // 5 becomes 2, while 1 or 2 stays.
    if (version->loaderLayerInterfaceVersion > 2) {
        version->loaderLayerInterfaceVersion = 2;
    }
    // Not the exported names: in a program linked with the loader, those bind to
    // the loader's own commands, and the chain would call back into the loader.
    version->pfnGetInstanceProcAddr = &layer_vkGetInstanceProcAddr;
    version->pfnGetDeviceProcAddr = &layer_vkGetDeviceProcAddr;
    // The layer has no physical device commands of its own to offer, and the interface allows null
    // here.
    version->pfnGetPhysicalDeviceProcAddr = nullptr;
    return VK_SUCCESS;
}

}  // extern "C"
