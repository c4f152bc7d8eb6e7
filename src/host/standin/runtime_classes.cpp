// NSObject and the classes a program makes at run time. As the runtime documents it: a class
// pair is allocated under a name no class has yet (else Nil), methods are added to it (NO when
// the class has that method already), and only a registered class makes instances. Instances
// answer alloc/init as NSObject does and their methods by calling the C function with the
// receiver and the selector first. A subclass of NSApplication makes no instances of its own:
// +sharedApplication sent to it makes the one application object an instance of it, provided no
// application object exists yet.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "host/standin/runtime.h"

namespace ov::standin {
namespace {

struct AddedMethod {
    std::string name;
    objc::Imp imp;
    char result;  // 'Q', 'v', 'c' or 'B'
};

// One object argument, and an unsigned word (applicationShouldTerminate:), nothing
// (terminate:) or a BOOL (applicationSupportsSecureRestorableState:) as the result.
bool supportedTypes(std::string_view types) {
    return types == "Q@:@" || types == "v@:@" || types == "c@:@" || types == "B@:@";
}

objc::id g_receivingSubclass = objc::nil;

class MadeClass;

class MadeObject : public Object {
  public:
    explicit MadeObject(MadeClass& cls) : cls_(cls) {}
    std::string_view className() const override;
    bool receive(const Message& m, Reply& r) override;

  private:
    MadeClass& cls_;
};

class MadeClass : public Object {
  public:
    MadeClass(std::string name, Object* superclass, bool root)
        : name_(std::move(name)), meta_(name_ + " class"), superclass_(superclass), root_(root) {}
    std::string_view className() const override { return meta_; }
    bool receive(const Message& m, Reply& r) override {
        if (!root_) {
            // The platform class answers class messages, knowing which subclass they went to.
            if (!registered && !m.probe) misuse(name_ + ": used before objc_registerClassPair");
            if (m.selector == "alloc")
                misuse(name_ + ": alloc of an NSApplication subclass (use sharedApplication)");
            const objc::id outer = g_receivingSubclass;
            g_receivingSubclass = asID();
            const bool handled = superclass_->receive(m, r);
            g_receivingSubclass = outer;
            return handled;
        }
        if (m.selector != "alloc" || !m.words.empty() || m.rect) return false;
        if (m.probe) return true;
        if (!registered) misuse(name_ + ": alloc before objc_registerClassPair");
        replyObject(r, new MadeObject(*this));
        return true;
    }
    const AddedMethod* find(std::string_view selector) const {
        for (const AddedMethod& m : methods)
            if (m.name == selector) return &m;
        return nullptr;
    }

    const std::string& name() const { return name_; }
    std::vector<AddedMethod> methods;
    bool registered = false;

  private:
    std::string name_;
    std::string meta_;
    Object* superclass_;
    bool root_;  // a subclass of NSObject, not of a platform class
};

std::string_view MadeObject::className() const { return cls_.name(); }

// Calls the method's C function as the type it was added with.
void callMethod(const AddedMethod& method, Object& self, const Message& m, Reply& r) {
    if (m.words.size() != 1 || m.rect || m.real) wrongArguments(self, m);
    const objc::SEL sel = internSelector(method.name.c_str());
    const objc::id arg = reinterpret_cast<objc::id>(m.words[0]);
    switch (method.result) {
        case 'Q':
            replyWord(r, reinterpret_cast<objc::Word (*)(objc::id, objc::SEL, objc::id)>(
                             method.imp)(self.asID(), sel, arg));
            break;
        case 'v':
            reinterpret_cast<void (*)(objc::id, objc::SEL, objc::id)>(method.imp)(self.asID(), sel,
                                                                                  arg);
            break;
        case 'c':
            replyBool(r, reinterpret_cast<signed char (*)(objc::id, objc::SEL, objc::id)>(
                             method.imp)(self.asID(), sel, arg) != 0);
            break;
        case 'B':
            replyBool(r, reinterpret_cast<bool (*)(objc::id, objc::SEL, objc::id)>(method.imp)(
                             self.asID(), sel, arg));
            break;
    }
}

bool MadeObject::receive(const Message& m, Reply& r) {
    if (m.selector == "init" && m.words.empty() && !m.rect) {
        if (!m.probe) replyObject(r, this);
        return true;
    }
    const AddedMethod* method = cls_.find(m.selector);
    if (method == nullptr) return false;
    if (m.probe) return true;
    callMethod(*method, *this, m, r);
    return true;
}

class RootClass : public Object {
  public:
    std::string_view className() const override { return "NSObject class"; }
    bool receive(const Message&, Reply&) override { return false; }
};

RootClass* rootClass() {
    static RootClass* root = new RootClass;
    return root;
}

// Names handed out by allocateClassPair, registered or not: a second pair of the same name is Nil.
std::set<std::string>& takenNames() {
    static auto* names = new std::set<std::string>;
    return *names;
}

MadeClass* madeClass(objc::id cls) { return dynamic_cast<MadeClass*>(fromID(cls)); }

}  // namespace

void registerRuntimeClasses() { registerClass("NSObject", Framework::Runtime, rootClass()); }

objc::id allocateClassPair(objc::id superclass, const char* name) {
    const bool root = fromID(superclass) == rootClass();
    const objc::id application = lookupClass("NSApplication");
    if (name == nullptr || (!root && (application == objc::nil || superclass != application)))
        misuse(
            "objc_allocateClassPair: the stand-in makes subclasses of NSObject and "
            "NSApplication only");
    if (lookupClass(name) != objc::nil || !takenNames().insert(name).second) return objc::nil;
    auto* cls = new MadeClass(name, fromID(superclass), root);
    cls->makeImmortal();
    return cls->asID();
}

bool addMethod(objc::id cls, objc::SEL sel, objc::Imp imp, const char* types) {
    MadeClass* c = madeClass(cls);
    if (c == nullptr) misuse("class_addMethod: not a class made by objc_allocateClassPair");
    const std::string_view name = selectorName(sel);
    if (imp == nullptr || name.empty()) misuse("class_addMethod: no selector or implementation");
    if (types == nullptr || !supportedTypes(types))
        misuse("class_addMethod: -" + std::string(name) + " has types " +
               (types ? types : "(null)") + "; the stand-in calls only Q@:@, v@:@, c@:@, B@:@");
    if (c->find(name)) return false;
    c->methods.push_back({std::string(name), imp, types[0]});
    return true;
}

bool receiveMadeMethod(objc::id cls, Object& self, const Message& m, Reply& r) {
    MadeClass* c = madeClass(cls);
    const AddedMethod* method = c ? c->find(m.selector) : nullptr;
    if (method == nullptr) return false;
    if (!m.probe) callMethod(*method, self, m, r);
    return true;
}

std::string_view madeClassName(objc::id cls) {
    MadeClass* c = madeClass(cls);
    return c ? std::string_view(c->name()) : std::string_view();
}

objc::id receivingSubclass() { return g_receivingSubclass; }

void registerClassPair(objc::id cls) {
    MadeClass* c = madeClass(cls);
    if (c == nullptr || c->registered)
        misuse("objc_registerClassPair: not a class pair waiting to be registered");
    c->registered = true;
    registerClass(c->name(), Framework::Runtime, c);
}

}  // namespace ov::standin
