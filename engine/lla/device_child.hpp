#pragma once

// The shape shared by the wrappers that are nothing but a handle made from a
// device: they hold the device, destroy the handle with one device command, and
// describe themselves by handle. A wrapper with behaviour of its own is written
// out instead.
//
//   class Semaphore : public DeviceChild<Semaphore, VkSemaphore, &DeviceCommands::vkDestroySemaphore> {
//   public:
//       static constexpr const char* type_name = "Semaphore";
//       static constexpr const char* handle_name = "vulkan_semaphore";
//       VkSemaphore vulkan_semaphore() const { return handle(); }
//       static std::expected<std::shared_ptr<Semaphore>, CreateSemaphoreError> create(...);
//   private:
//       friend DeviceChild;
//       using DeviceChild::DeviceChild;
//   };

#include "engine/lla/device.hpp"
#include "engine/lla/types.hpp"
#include "engine/lla/vulkan.hpp"

#include <memory>
#include <string>
#include <utility>

namespace lla {

template <class Self, class Handle, auto destroy>
class DeviceChild {
public:
    using handle_type = Handle;

    DeviceChild(const DeviceChild&) = delete;
    DeviceChild& operator=(const DeviceChild&) = delete;
    // Destroys the handle; the device is still alive here, as it is held.
    ~DeviceChild() {
        if (handle_ != VK_NULL_HANDLE) {
            (device_->commands().*destroy)(device_->vulkan_device(), handle_, nullptr);
        }
    }

    Handle handle() const { return handle_; }
    const std::shared_ptr<Device>& device() const { return device_; }

    // Adopts `raw`, made from `device`; it is destroyed with the wrapper.
    static std::shared_ptr<Self> from_raw_parts(Handle raw, std::shared_ptr<Device> device) {
        return std::shared_ptr<Self>(new Self(raw, std::move(device)));
    }

    // "Semaphore { vulkan_semaphore: 0x.., device: 0x.. }". A wrapper that keeps
    // more than its device names the rest, by handle, in a public `debug_kept()`.
    friend std::string debug_string(const Self& self) {
        std::string text = std::string(Self::type_name) + " { " + Self::handle_name + ": " +
                           debug_handle(self.handle()) + ", device: " + debug_handle(self.device()->vulkan_device());
        if constexpr (requires { self.debug_kept(); }) {
            text += ", " + self.debug_kept();
        }
        return text + " }";
    }

protected:
    DeviceChild(Handle handle, std::shared_ptr<Device> device) : handle_(handle), device_(std::move(device)) {}

private:
    Handle handle_;
    std::shared_ptr<Device> device_;
};

}  // namespace lla
