// NSObject and the classes a program makes at run time. As the runtime documents it: a class
// pair is allocated under a name no class has yet (else Nil), methods are added to it (NO when
// the class has that method already), and only a registered class makes instances. Instances
// answer alloc/init as NSObject does and their methods by calling the C function with the
// receiver and the selector first.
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
};

// An unsigned word result and one object argument: what applicationShouldTerminate: is.
constexpr std::string_view kWordOfObject = "Q@:@";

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
    explicit MadeClass(std::string name) : name_(std::move(name)), meta_(name_ + " class") {}
    std::string_view className() const override { return meta_; }
    bool receive(const Message& m, Reply& r) override {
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
};

std::string_view MadeObject::className() const { return cls_.name(); }

bool MadeObject::receive(const Message& m, Reply& r) {
    if (m.selector == "init" && m.words.empty() && !m.rect) {
        if (!m.probe) replyObject(r, this);
        return true;
    }
    const AddedMethod* method = cls_.find(m.selector);
    if (method == nullptr) return false;
    if (m.probe) return true;
    if (m.words.size() != 1 || m.rect) wrongArguments(*this, m);
    using WordOfObject = objc::Word (*)(objc::id, objc::SEL, objc::id);
    const objc::Word result = reinterpret_cast<WordOfObject>(method->imp)(
        asID(), internSelector(method->name.c_str()), reinterpret_cast<objc::id>(m.words[0]));
    replyWord(r, result);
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
    if (name == nullptr || fromID(superclass) != rootClass())
        misuse("objc_allocateClassPair: the stand-in makes subclasses of NSObject only");
    if (lookupClass(name) != objc::nil || !takenNames().insert(name).second) return objc::nil;
    auto* cls = new MadeClass(name);
    cls->makeImmortal();
    return cls->asID();
}

bool addMethod(objc::id cls, objc::SEL sel, objc::Imp imp, const char* types) {
    MadeClass* c = madeClass(cls);
    if (c == nullptr) misuse("class_addMethod: not a class made by objc_allocateClassPair");
    const std::string_view name = selectorName(sel);
    if (imp == nullptr || name.empty()) misuse("class_addMethod: no selector or implementation");
    if (types == nullptr || types != kWordOfObject)
        misuse("class_addMethod: -" + std::string(name) + " has types " +
               (types ? types : "(null)") + "; the stand-in calls only Q@:@");
    if (c->find(name)) return false;
    c->methods.push_back({std::string(name), imp});
    return true;
}

void registerClassPair(objc::id cls) {
    MadeClass* c = madeClass(cls);
    if (c == nullptr || c->registered)
        misuse("objc_registerClassPair: not a class pair waiting to be registered");
    c->registered = true;
    registerClass(c->name(), Framework::Runtime, c);
}

}  // namespace ov::standin
