#include "shell/gtk/secrets.hpp"

#include <libsecret/secret.h>

#include <nlohmann/json.hpp>

namespace lv::shell {

struct SecretStore::Schema {
    std::string name;
    std::string label;
    SecretSchema schema{};
};

namespace {

struct Pending {
    std::shared_ptr<Reply> reply;
};

void fail(Pending* p, GError* error) {
    p->reply->reject(std::string("protected storage: ") + (error && error->message ? error->message : "failed"));
    if (error) g_error_free(error);
}

}  // namespace

SecretStore::SecretStore(std::string identifier) : schema_(std::make_unique<Schema>()) {
    schema_->name = identifier + ".Secret";
    schema_->label = identifier;
    schema_->schema.name = schema_->name.c_str();
    schema_->schema.flags = SECRET_SCHEMA_NONE;
    schema_->schema.attributes[0] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema_->schema.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
}

SecretStore::~SecretStore() = default;

void SecretStore::get(const std::string& key, std::shared_ptr<Reply> reply) {
    secret_password_lookup(
        &schema_->schema, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> p(static_cast<Pending*>(data));
            GError* error = nullptr;
            gchar* value = secret_password_lookup_finish(result, &error);
            if (error) return fail(p.get(), error);
            p->reply->resolve(value ? nlohmann::json(std::string(value)).dump() : "null");
            secret_password_free(value);
        },
        new Pending{std::move(reply)}, "key", key.c_str(), nullptr);
}

void SecretStore::set(const std::string& key, const std::string& value, std::shared_ptr<Reply> reply) {
    std::string label = schema_->label + ": " + key;
    secret_password_store(
        &schema_->schema, SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> p(static_cast<Pending*>(data));
            GError* error = nullptr;
            if (!secret_password_store_finish(result, &error)) return fail(p.get(), error);
            p->reply->resolve("null");
        },
        new Pending{std::move(reply)}, "key", key.c_str(), nullptr);
}

void SecretStore::remove(const std::string& key, std::shared_ptr<Reply> reply) {
    secret_password_clear(
        &schema_->schema, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> p(static_cast<Pending*>(data));
            GError* error = nullptr;
            secret_password_clear_finish(result, &error);  // false with no error: there was nothing to remove
            if (error) return fail(p.get(), error);
            p->reply->resolve("null");
        },
        new Pending{std::move(reply)}, "key", key.c_str(), nullptr);
}

}  // namespace lv::shell
