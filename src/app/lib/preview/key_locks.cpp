#include "app/lib/preview/key_locks.h"

#include <utility>

namespace tervix::app {

KeyLock& KeyLock::operator=(KeyLock&& other) noexcept {
    if (this != &other) {
        release_key_lock(*this);
        registry_ = std::exchange(other.registry_, nullptr);
        key_ = std::move(other.key_);
        handle_ = std::move(other.handle_);
    }
    return *this;
}

KeyLock::~KeyLock() {
    release_key_lock(*this);
}

KeyLock KeyLockRegistry::lock(const std::string& key) {
    std::shared_ptr<std::mutex> handle;
    {
        std::lock_guard registry(mutex_);
        auto& slot = keys_[key];
        if (!slot) slot = std::make_shared<std::mutex>();
        handle = slot;
    }
    handle->lock();
    return KeyLock(this, key, std::move(handle));
}

std::size_t KeyLockRegistry::size() const {
    std::lock_guard registry(mutex_);
    return keys_.size();
}

void release_key_lock(KeyLock& held) {
    if (!held.handle_) return;
    held.handle_->unlock();
    {
        // Owners of a handle are only made and dropped under this lock, so the count read here is
        // the count. Dropping this handle after the lock would let two releasers each see the
        // other's handle, neither erase the key, and the entry stay behind for good.
        std::lock_guard registry(held.registry_->mutex_);
        auto it = held.registry_->keys_.find(held.key_);
        if (it != held.registry_->keys_.end() && it->second == held.handle_ &&
            held.handle_.use_count() == 2) {
            held.registry_->keys_.erase(it);
        }
        held.handle_.reset();
    }
    held.registry_ = nullptr;
}

KeyLockRegistry& source_key_locks() {
    static KeyLockRegistry* registry = new KeyLockRegistry();
    return *registry;
}

}  // namespace tervix::app
