/*
 * Delivers messages by selector name to reference-counted objects and keeps the tables this needs:
 * interned selectors, classes by name and the stack of autorelease pools. send tries the
 * receiver's own receive first and the methods common to all objects second, and stops the process
 * through misuse when neither answers. lookupClass finds a class only after registerClass has
 * stored it and its framework counts as loaded. All of this state is process-wide and has no
 * locking.
 */
#include "host/standin/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>

struct ov::objc::Selector {
    std::string name;
};

namespace ov::standin {

namespace {

struct ClassEntry {
    Framework framework;
    Object* object;
};

struct Registry {
    // A SEL is the address of a Selector owned by this table, and entries are never removed, so
    // equal names give the same pointer for the life of the process.
    std::unordered_map<std::string, std::unique_ptr<objc::Selector>> selectors;
    std::unordered_map<std::string, ClassEntry> classes;
    // Indexed by Framework: Foundation and AppKit stay hidden until markLoaded, while Runtime is
    // visible from the start.
    bool loaded[3] = {false, false, true};
};

// Never destroyed: objects reachable from it may be used until the process ends.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

struct Pool {
    Object* owner;
    std::vector<Object*> objects;
};

std::vector<Pool>& pools() {
    static std::vector<Pool>* p = new std::vector<Pool>;
    return *p;
}

// Autoreleased while no pool was open: kept, reachable, for the rest of the process.
std::vector<Object*>& unpooled() {
    static std::vector<Object*>* u = new std::vector<Object*>;
    return *u;
}

const char* kindName(ResultKind k) {
    switch (k) {
        case ResultKind::Void:
            return "void";
        case ResultKind::Object:
            return "object";
        case ResultKind::Word:
            return "integer";
        case ResultKind::Bool:
            return "BOOL";
        case ResultKind::Real:
            return "double";
        case ResultKind::Point:
            return "point";
    }
    return "?";
}

bool isCommon(std::string_view selector) {
    return selector == "retain" || selector == "release" || selector == "autorelease" ||
           selector == "respondsToSelector:";
}

bool receiveCommon(Object& self, const Message& m, Reply& r) {
    if (m.probe) return isCommon(m.selector);
    if (m.selector == "respondsToSelector:" && m.words.size() == 1 && m.rect == nullptr) {
        const std::string_view asked = selectorName(reinterpret_cast<objc::SEL>(m.words[0]));
        // The probe carries no arguments, which is fine because dispatch answers a probe before it
        // checks the argument shape or runs the method.
        Message probe{asked, {}, nullptr, true};
        Reply ignored;
        replyBool(r, !asked.empty() && (self.receive(probe, ignored) || isCommon(asked)));
        return true;
    }
    if (!m.words.empty() || m.rect != nullptr) return false;
    if (m.selector == "retain") {
        self.retain();
        replyObject(r, &self);
        return true;
    }
    if (m.selector == "release") {
        self.release();
        return true;
    }
    if (m.selector == "autorelease") {
        replyObject(r, self.autorelease());
        return true;
    }
    return false;
}

}  // namespace

void misuse(std::string_view what) {
    std::fprintf(stderr, "stand-in platform: %.*s\n", int(what.size()), what.data());
    std::abort();
}

void wrongArgumentType(std::string_view selector, Object& got) {
    misuse(std::string(selector) + ": argument of unexpected class " +
           std::string(got.className()));
}

void wrongArguments(Object& self, const Message& m) {
    misuse("-[" + std::string(self.className()) + " " + std::string(m.selector) + "]: sent with " +
           std::to_string(m.words.size()) + " word arguments" + (m.rect ? " and a rectangle" : "") +
           (m.real ? " and a CGFloat" : ""));
}

namespace {
size_t live = 0;
}  // namespace

Object::Object() { ++live; }

Object::~Object() {
    if (!immortal_) --live;
}

void Object::makeImmortal() {
    // Leaves the live count only once, however often this is called; the destructor then skips its
    // own decrement.
    if (!immortal_) --live;
    immortal_ = true;
}

size_t liveObjects() { return live; }

void Object::retain() {
    if (!immortal_) ++refs_;
}

void Object::release() {
    if (immortal_) return;
    if (refs_ <= 0) misuse("over-released " + std::string(className()));
    if (--refs_ == 0) delete this;
}

Object* Object::autorelease() {
    if (immortal_) return this;
    if (pools().empty()) {
        unpooled().push_back(this);
    } else {
        // The count is not changed here: the pool takes over a reference the caller held, and
        // drainPool gives it up.
        pools().back().objects.push_back(this);
    }
    return this;
}

Reply send(objc::id receiver, objc::SEL sel, const Message& m, ResultKind expected) {
    Reply r;
    if (receiver == objc::nil || sel == nullptr) {
        // Only the kind is set; word and real keep their zero defaults, so the caller reads a zero
        // of the type it asked for.
        r.kind = expected;
        return r;
    }
    Object& self = *fromID(receiver);
    if (!self.receive(m, r) && !receiveCommon(self, m, r)) {
        misuse("-[" + std::string(self.className()) + " " + std::string(m.selector) +
               "]: unrecognized selector");
    }
    if (expected != ResultKind::Void && r.kind != expected) {
        misuse("-[" + std::string(self.className()) + " " + std::string(m.selector) + "] returns " +
               kindName(r.kind) + " but was read as " + kindName(expected));
    }
    return r;
}

objc::SEL internSelector(const char* name) {
    if (name == nullptr) return nullptr;
    auto& sels = registry().selectors;
    auto it = sels.find(name);
    if (it == sels.end()) {
        auto sel = std::make_unique<objc::Selector>();
        sel->name = name;
        it = sels.emplace(name, std::move(sel)).first;
    }
    return it->second.get();
}

std::string_view selectorName(objc::SEL sel) {
    return sel ? std::string_view(sel->name) : std::string_view();
}

void registerClass(std::string_view name, Framework framework, Object* classObject) {
    classObject->makeImmortal();
    registry().classes.insert_or_assign(std::string(name), ClassEntry{framework, classObject});
}

void markLoaded(Framework framework) { registry().loaded[int(framework)] = true; }

objc::id lookupClass(const char* name) {
    if (name == nullptr) return objc::nil;
    auto& r = registry();
    auto it = r.classes.find(name);
    // A class whose framework is not loaded yet looks the same as an unknown name: nil.
    if (it == r.classes.end() || !r.loaded[int(it->second.framework)]) return objc::nil;
    return it->second.object->asID();
}

void pushPool(Object* pool) { pools().push_back(Pool{pool, {}}); }

void drainPool(Object* pool) {
    auto& stack = pools();
    bool open = false;
    // Checked before anything is popped, since the loop below ends only when it meets this owner.
    // With pools A, B and C open, draining B releases C's objects, then B's, and leaves A open.
    for (const Pool& p : stack) open = open || p.owner == pool;
    if (!open) misuse("drained an autorelease pool that is not open");
    for (;;) {
        // Moved off the stack before any release, because a destructor may autorelease or open a
        // pool and so change the vector. What it autoreleases lands in the pool now on top, or in
        // unpooled when none is left.
        Pool top = std::move(stack.back());
        stack.pop_back();
        // In order of autorelease, as the platform does; an object may be in the list twice.
        for (Object* o : top.objects) o->release();
        if (top.owner == pool) break;
    }
}

}  // namespace ov::standin
