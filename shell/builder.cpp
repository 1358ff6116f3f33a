// The builder's registrations, the same for every front end; each front end has its own run().
#include "shell/desktop.hpp"

namespace lv::shell {

Builder& Builder::single_instance(SecondInstance callback) {
    second_instance_ = std::move(callback);
    return *this;
}
Builder& Builder::component(std::string name, ComponentInit init) {
    components_.emplace_back(std::move(name), std::move(init));
    return *this;
}
Builder& Builder::setup(SetupStep step) {
    setup_ = std::move(step);
    return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
    invoke_handler_ = std::move(handler);
    return *this;
}

}  // namespace lv::shell
