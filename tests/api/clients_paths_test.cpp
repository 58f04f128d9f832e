// The table of method paths against the declared services: every path well formed and unique,
// and each one naming a declared method with the same request, response and kind.

#include "core/grpc/clients/all_clients.h"
#include "core/grpc/clients/method_paths.h"

#include "acteco.pb.h"
#include "auth.pb.h"
#include "brand.pb.h"
#include "category.pb.h"
#include "city.pb.h"
#include "commitment.pb.h"
#include "customer.pb.h"
#include "device.pb.h"
#include "devtools.pb.h"
#include "invoice.pb.h"
#include "notification.pb.h"
#include "organization.pb.h"
#include "parameters.pb.h"
#include "paymentkind.pb.h"
#include "pricelist.pb.h"
#include "product.pb.h"
#include "promotion.pb.h"
#include "purchase.pb.h"
#include "report.pb.h"
#include "sale.pb.h"
#include "servicecatalog.pb.h"
#include "shift.pb.h"
#include "sii.pb.h"
#include "stock.pb.h"
#include "store.pb.h"
#include "supplier.pb.h"
#include "sync.pb.h"
#include "user.pb.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>

#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

using namespace palvenor::api;

namespace {

// One file descriptor per package; naming a message of each also links every generated file in.
std::vector<const google::protobuf::FileDescriptor*> allFiles() {
    // The order of entries carries no meaning, but their number does: a new package needs an entry
    // here, and the expected count of 28 in both table tests has to move with it.
    return {
        acteco::ActecoItem::descriptor()->file(),
        auth::SignInRequest::descriptor()->file(),
        brand::BrandItem::descriptor()->file(),
        category::CategoryItem::descriptor()->file(),
        city::CityItem::descriptor()->file(),
        commitment::CommitmentItem::descriptor()->file(),
        customer::CustomerItem::descriptor()->file(),
        device::RegisterDeviceRequest::descriptor()->file(),
        devtools::VerifyDevToolsPasswordRequest::descriptor()->file(),
        invoice::InvoiceDetalleItem::descriptor()->file(),
        notification::NotificationEvent::descriptor()->file(),
        organization::GetOrganizationRequest::descriptor()->file(),
        parameters::GetParametersRequest::descriptor()->file(),
        paymentkind::PaymentKindItem::descriptor()->file(),
        pricelist::PriceListEntry::descriptor()->file(),
        product::ProductPackItem::descriptor()->file(),
        promotion::PromotionRule::descriptor()->file(),
        purchase::PurchaseSummary::descriptor()->file(),
        report::GetSalesSummaryRequest::descriptor()->file(),
        sale::SaleItemInput::descriptor()->file(),
        servicecatalog::ServiceItem::descriptor()->file(),
        shift::ShiftItem::descriptor()->file(),
        sii::SiiFolioItem::descriptor()->file(),
        stock::LocationStock::descriptor()->file(),
        store::GetStoresByOrgRequest::descriptor()->file(),
        supplier::SupplierItem::descriptor()->file(),
        syncpb::WatchChangesRequest::descriptor()->file(),
        user::Permission::descriptor()->file(),
    };
}

// The conversion from a view to a string is explicit, and the tests need owned strings for set
// keys and for joining with +.
std::string str(std::string_view v) { return std::string(v); }

TEST(ClientsPaths, TableHoldsEveryMethodOnceAndWellFormed) {
    // This total is pinned here and again as the declared method count in the next test, so adding
    // a method means changing both.
    EXPECT_EQ(std::size(kAllMethodPaths), 141u);
    // Captures the package and the service name: "/sync.SyncService/WatchChanges" gives "sync" and
    // "SyncService". Digits and underscores are rejected in every part.
    const QRegularExpression form(QStringLiteral("^/([a-z]+)\\.([A-Z][A-Za-z]*Service)/([A-Z][A-Za-z]*)$"));
    std::set<std::string> paths;
    std::set<std::string> services;
    int streams = 0;
    for (const MethodPath& m : kAllMethodPaths) {
        // Inserting returns false in its second member when the path is already in the set, which
        // is how a duplicate row shows up.
        EXPECT_TRUE(paths.insert(str(m.path)).second) << "duplicate " << m.path;
        // The length is passed along because a view does not promise a terminating null.
        const auto match = form.match(QString::fromUtf8(m.path.data(), static_cast<int>(m.path.size())));
        // This has to stop the test, since the captures read below would be empty without a match.
        ASSERT_TRUE(match.hasMatch()) << m.path;
        const std::string pkg = match.captured(1).toStdString();
        EXPECT_EQ(str(m.service), pkg + "." + match.captured(2).toStdString()) << m.path;
        // Only the change stream's package is renamed for C++.
        EXPECT_EQ(str(m.protoPackage), pkg == "sync" ? std::string("syncpb") : pkg) << m.path;
        services.insert(str(m.service));
        if (m.kind == MethodKind::ServerStream) {
            ++streams;
            // Together with the count of one after the loop, this pins the change stream as the
            // sole streaming row.
            EXPECT_EQ(m.path, "/sync.SyncService/WatchChanges");
        }
    }
    EXPECT_EQ(services.size(), 28u);
    EXPECT_EQ(streams, 1);
}

TEST(ClientsPaths, EveryPathNamesADeclaredMethodWithItsMessages) {
    const auto files = allFiles();
    ASSERT_EQ(files.size(), 28u);
    int declared = 0;
    int messages = 0;
    for (const auto* file : files) {
        EXPECT_EQ(file->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO3) << file->name();
        // Fatal on purpose: service(0) below is valid only if the file declares a service.
        ASSERT_EQ(file->service_count(), 1) << file->name();
        declared += file->service(0)->method_count();
        // Counts top-level messages only; a message nested inside another would not add to the
        // total.
        messages += file->message_type_count();
    }
    // The loop below only goes from table to declarations. With 141 distinct paths that all
    // resolve, an equal declared count means no declared method lacks a row.
    EXPECT_EQ(declared, 141);
    EXPECT_EQ(messages, 330);

    const auto* pool = google::protobuf::DescriptorPool::generated_pool();
    for (const MethodPath& m : kAllMethodPaths) {
        const std::string path = str(m.path);
        // Takes the text between the first dot and the last slash. In
        // "/sync.SyncService/WatchChanges" the dot is at 5 and the slash at 17, so 11 characters
        // from position 6 give "SyncService".
        const std::string serviceName = path.substr(path.find('.') + 1, path.rfind('/') - path.find('.') - 1);
        const std::string methodName = path.substr(path.rfind('/') + 1);
        // The lookup uses the declared package, not the one in the path: the stream is found as
        // "syncpb.SyncService" although its path says "sync".
        const auto* service = pool->FindServiceByName(str(m.protoPackage) + "." + serviceName);
        ASSERT_NE(service, nullptr) << path;
        const auto* method = service->FindMethodByName(methodName);
        ASSERT_NE(method, nullptr) << path;
        // The table holds message names without a package, so this also requires request and
        // response to live in the service's own package.
        EXPECT_EQ(method->input_type()->full_name(), str(m.protoPackage) + "." + str(m.request)) << path;
        EXPECT_EQ(method->output_type()->full_name(), str(m.protoPackage) + "." + str(m.response)) << path;
        EXPECT_FALSE(method->client_streaming()) << path;
        EXPECT_EQ(method->server_streaming(), m.kind == MethodKind::ServerStream) << path;
    }
}

TEST(ClientsPaths, EverySingularScalarHasExplicitPresence) {
    using google::protobuf::FieldDescriptor;
    // Walks top-level messages only; fields of nested messages are not visited.
    for (const auto* file : allFiles()) {
        for (int i = 0; i < file->message_type_count(); ++i) {
            const auto* msg = file->message_type(i);
            for (int f = 0; f < msg->field_count(); ++f) {
                const auto* field = msg->field(f);
                if (field->is_repeated()) {
                    // Only the weekdays of a promotion rule are integers; they stay packed.
                    if (field->type() == FieldDescriptor::TYPE_INT32) {
                        EXPECT_EQ(msg->full_name() + "." + field->name(), "promotion.PromotionRule.days");
                        EXPECT_TRUE(field->is_packed());
                    }
                    // Repeated fields never have presence in protobuf, so the check below would
                    // fail on each of them.
                    continue;
                }
                // In proto3 a plain scalar has no presence, so unset and zero look the same to the
                // receiver. Marking it optional gives it presence; message fields and oneof
                // members have it already.
                EXPECT_TRUE(field->has_presence()) << msg->full_name() << "." << field->name();
            }
        }
    }
}

// The two methods that take their own call options, and the stream's shape.
static_assert(std::is_same_v<decltype(&AuthServiceClient::signOut),
                             QCoro::Task<auth::SignOutResponse> (AuthServiceClient::*)(auth::SignOutRequest, CallOptions)>);
// Comparing the exact member pointer type makes any change to the return type, parameters or
// constness a build error.
static_assert(std::is_same_v<decltype(&SyncServiceClient::watchChanges),
                             std::unique_ptr<ServerStream> (SyncServiceClient::*)(syncpb::WatchChangesRequest, CallOptions)>);
// The contrast case: signIn takes the request alone, with no call options.
static_assert(std::is_same_v<decltype(&AuthServiceClient::signIn),
                             QCoro::Task<auth::SignInResponse> (AuthServiceClient::*)(auth::SignInRequest)>);
static_assert(std::is_base_of_v<ServiceClient, SiiServiceClient>);

}  // namespace
