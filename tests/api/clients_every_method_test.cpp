// Every method of every typed client against a real TLS server: the client sends the declared
// request type on the method's exact path with the API key, and decodes the declared response type.
// The list below names each client method, so a missing or misspelled one does not compile, and
// it must cover the table of method paths exactly.

#include "api_fixture.h"

#include "core/grpc/clients/all_clients.h"
#include "core/grpc/clients/method_paths.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/message_differencer.h>

#include <QObject>

#include <cctype>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>

namespace palvenor::test {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// client class, client method, path: one line per unary method of the server API.
#define PALVENOR_UNARY_METHODS(X) \
    X(SyncServiceClient, ackTask, "/sync.SyncService/AckTask") \
    X(SaleServiceClient, createSale, "/sale.SaleService/CreateSale") \
    X(ShiftServiceClient, openShift, "/shift.ShiftService/OpenShift") \
    X(ShiftServiceClient, closeShift, "/shift.ShiftService/CloseShift") \
    X(ShiftServiceClient, registerCashMovement, "/shift.ShiftService/RegisterCashMovement") \
    X(AuthServiceClient, signIn, "/auth.AuthService/SignIn") \
    X(AuthServiceClient, signOut, "/auth.AuthService/SignOut") \
    X(AuthServiceClient, requestPasswordReset, "/auth.AuthService/RequestPasswordReset") \
    X(AuthServiceClient, resetPassword, "/auth.AuthService/ResetPassword") \
    X(AuthServiceClient, changeForcedPassword, "/auth.AuthService/ChangeForcedPassword") \
    X(DeviceServiceClient, registerDevice, "/device.DeviceService/RegisterDevice") \
    X(DeviceServiceClient, updateDeviceStore, "/device.DeviceService/UpdateDeviceStore") \
    X(StoreServiceClient, getStoresByOrg, "/store.StoreService/GetStoresByOrg") \
    X(StoreServiceClient, createStore, "/store.StoreService/CreateStore") \
    X(StoreServiceClient, updateStore, "/store.StoreService/UpdateStore") \
    X(StoreServiceClient, deleteStore, "/store.StoreService/DeleteStore") \
    X(OrganizationServiceClient, getOrganization, "/organization.OrganizationService/GetOrganization") \
    X(OrganizationServiceClient, updateOrganization, "/organization.OrganizationService/UpdateOrganization") \
    X(OrganizationServiceClient, getOrgSettings, "/organization.OrganizationService/GetOrgSettings") \
    X(OrganizationServiceClient, updateOrgSettings, "/organization.OrganizationService/UpdateOrgSettings") \
    X(OrganizationServiceClient, getOrgConfigSync, "/organization.OrganizationService/GetOrgConfigSync") \
    X(PaymentKindServiceClient, listPaymentKinds, "/paymentkind.PaymentKindService/ListPaymentKinds") \
    X(PaymentKindServiceClient, listOrgPaymentKinds, "/paymentkind.PaymentKindService/ListOrgPaymentKinds") \
    X(PaymentKindServiceClient, updateOrgPaymentKinds, "/paymentkind.PaymentKindService/UpdateOrgPaymentKinds") \
    X(ParametersServiceClient, getParameters, "/parameters.ParametersService/GetParameters") \
    X(ParametersServiceClient, updateParameters, "/parameters.ParametersService/UpdateParameters") \
    X(SiiServiceClient, createCert, "/sii.SiiService/CreateCert") \
    X(SiiServiceClient, deleteCert, "/sii.SiiService/DeleteCert") \
    X(SiiServiceClient, listCerts, "/sii.SiiService/ListCerts") \
    X(SiiServiceClient, listCertsSync, "/sii.SiiService/ListCertsSync") \
    X(SiiServiceClient, getSigningMaterial, "/sii.SiiService/GetSigningMaterial") \
    X(SiiServiceClient, createFolio, "/sii.SiiService/CreateFolio") \
    X(SiiServiceClient, listFolios, "/sii.SiiService/ListFolios") \
    X(SiiServiceClient, leaseFolios, "/sii.SiiService/LeaseFolios") \
    X(SiiServiceClient, listDeviceLeases, "/sii.SiiService/ListDeviceLeases") \
    X(SiiServiceClient, listTerminalLeases, "/sii.SiiService/ListTerminalLeases") \
    X(SiiServiceClient, issueBoletaOnline, "/sii.SiiService/IssueBoletaOnline") \
    X(SiiServiceClient, getBoletaTimbre, "/sii.SiiService/GetBoletaTimbre") \
    X(SiiServiceClient, renderBoletaPdf, "/sii.SiiService/RenderBoletaPdf") \
    X(SiiServiceClient, getDteByInternalCode, "/sii.SiiService/GetDteByInternalCode") \
    X(SiiServiceClient, reportFolioConsumption, "/sii.SiiService/ReportFolioConsumption") \
    X(InvoiceServiceClient, createInvoice, "/invoice.InvoiceService/CreateInvoice") \
    X(NotificationServiceClient, listNotifications, "/notification.NotificationService/ListNotifications") \
    X(NotificationServiceClient, markRead, "/notification.NotificationService/MarkRead") \
    X(NotificationServiceClient, markAllRead, "/notification.NotificationService/MarkAllRead") \
    X(NotificationServiceClient, listNotificationEvents, "/notification.NotificationService/ListNotificationEvents") \
    X(NotificationServiceClient, listNotificationGroups, "/notification.NotificationService/ListNotificationGroups") \
    X(NotificationServiceClient, createNotificationGroup, "/notification.NotificationService/CreateNotificationGroup") \
    X(NotificationServiceClient, updateNotificationGroup, "/notification.NotificationService/UpdateNotificationGroup") \
    X(NotificationServiceClient, deleteNotificationGroup, "/notification.NotificationService/DeleteNotificationGroup") \
    X(DevToolsServiceClient, verifyDevToolsPassword, "/devtools.DevToolsService/VerifyDevToolsPassword") \
    X(StockServiceClient, listStock, "/stock.StockService/ListStock") \
    X(StockServiceClient, getStockStats, "/stock.StockService/GetStockStats") \
    X(StockServiceClient, getStockByProduct, "/stock.StockService/GetStockByProduct") \
    X(StockServiceClient, updateThreshold, "/stock.StockService/UpdateThreshold") \
    X(StockServiceClient, transferLocationStock, "/stock.StockService/TransferLocationStock") \
    X(StockServiceClient, listMovements, "/stock.StockService/ListMovements") \
    X(StockServiceClient, listMovementTypes, "/stock.StockService/ListMovementTypes") \
    X(StockServiceClient, createAdjustment, "/stock.StockService/CreateAdjustment") \
    X(StockServiceClient, listLocations, "/stock.StockService/ListLocations") \
    X(StockServiceClient, createLocation, "/stock.StockService/CreateLocation") \
    X(StockServiceClient, updateLocation, "/stock.StockService/UpdateLocation") \
    X(StockServiceClient, reorderLocations, "/stock.StockService/ReorderLocations") \
    X(StockServiceClient, createStockCount, "/stock.StockService/CreateStockCount") \
    X(StockServiceClient, getStockCount, "/stock.StockService/GetStockCount") \
    X(StockServiceClient, listStockCounts, "/stock.StockService/ListStockCounts") \
    X(StockServiceClient, listStockCountLines, "/stock.StockService/ListStockCountLines") \
    X(StockServiceClient, saveStockCountLine, "/stock.StockService/SaveStockCountLine") \
    X(StockServiceClient, deleteStockCountLine, "/stock.StockService/DeleteStockCountLine") \
    X(StockServiceClient, getStockCountReview, "/stock.StockService/GetStockCountReview") \
    X(StockServiceClient, applyStockCount, "/stock.StockService/ApplyStockCount") \
    X(StockServiceClient, cancelStockCount, "/stock.StockService/CancelStockCount") \
    X(ReportServiceClient, getSalesSummary, "/report.ReportService/GetSalesSummary") \
    X(ReportServiceClient, listSales, "/report.ReportService/ListSales") \
    X(ReportServiceClient, getSaleDetail, "/report.ReportService/GetSaleDetail") \
    X(ReportServiceClient, listProductSales, "/report.ReportService/ListProductSales") \
    X(ReportServiceClient, listUnsoldProducts, "/report.ReportService/ListUnsoldProducts") \
    X(ReportServiceClient, listCashSessions, "/report.ReportService/ListCashSessions") \
    X(CommitmentServiceClient, listCommitments, "/commitment.CommitmentService/ListCommitments") \
    X(CommitmentServiceClient, createCommitment, "/commitment.CommitmentService/CreateCommitment") \
    X(CommitmentServiceClient, updateCommitment, "/commitment.CommitmentService/UpdateCommitment") \
    X(CommitmentServiceClient, deleteCommitment, "/commitment.CommitmentService/DeleteCommitment") \
    X(CommitmentServiceClient, resolveOccurrence, "/commitment.CommitmentService/ResolveOccurrence") \
    X(CommitmentServiceClient, listCalendarEntries, "/commitment.CommitmentService/ListCalendarEntries") \
    X(CommitmentServiceClient, listPayables, "/commitment.CommitmentService/ListPayables") \
    X(PurchaseServiceClient, listPurchases, "/purchase.PurchaseService/ListPurchases") \
    X(PurchaseServiceClient, getPurchase, "/purchase.PurchaseService/GetPurchase") \
    X(PurchaseServiceClient, createPurchase, "/purchase.PurchaseService/CreatePurchase") \
    X(PurchaseServiceClient, updatePurchase, "/purchase.PurchaseService/UpdatePurchase") \
    X(PurchaseServiceClient, deletePurchase, "/purchase.PurchaseService/DeletePurchase") \
    X(PurchaseServiceClient, markInvoicePaid, "/purchase.PurchaseService/MarkInvoicePaid") \
    X(SupplierServiceClient, listSuppliers, "/supplier.SupplierService/ListSuppliers") \
    X(SupplierServiceClient, createSupplier, "/supplier.SupplierService/CreateSupplier") \
    X(SupplierServiceClient, updateSupplier, "/supplier.SupplierService/UpdateSupplier") \
    X(SupplierServiceClient, deleteSupplier, "/supplier.SupplierService/DeleteSupplier") \
    X(UserServiceClient, listUsers, "/user.UserService/ListUsers") \
    X(UserServiceClient, createUser, "/user.UserService/CreateUser") \
    X(UserServiceClient, updateUser, "/user.UserService/UpdateUser") \
    X(UserServiceClient, resetUserPassword, "/user.UserService/ResetUserPassword") \
    X(UserServiceClient, listRoles, "/user.UserService/ListRoles") \
    X(UserServiceClient, createRole, "/user.UserService/CreateRole") \
    X(UserServiceClient, updateRole, "/user.UserService/UpdateRole") \
    X(UserServiceClient, requestPasswordOtp, "/user.UserService/RequestPasswordOtp") \
    X(UserServiceClient, changePasswordWithOtp, "/user.UserService/ChangePasswordWithOtp") \
    X(CategoryServiceClient, listCategories, "/category.CategoryService/ListCategories") \
    X(CategoryServiceClient, createCategory, "/category.CategoryService/CreateCategory") \
    X(CategoryServiceClient, updateCategory, "/category.CategoryService/UpdateCategory") \
    X(CategoryServiceClient, deleteCategory, "/category.CategoryService/DeleteCategory") \
    X(ActecoServiceClient, listActeco, "/acteco.ActecoService/ListActeco") \
    X(CityServiceClient, listCities, "/city.CityService/ListCities") \
    X(ProductServiceClient, listProducts, "/product.ProductService/ListProducts") \
    X(ProductServiceClient, getProductsSync, "/product.ProductService/GetProductsSync") \
    X(ProductServiceClient, getProduct, "/product.ProductService/GetProduct") \
    X(ProductServiceClient, createProduct, "/product.ProductService/CreateProduct") \
    X(ProductServiceClient, updateProduct, "/product.ProductService/UpdateProduct") \
    X(ProductServiceClient, deleteProduct, "/product.ProductService/DeleteProduct") \
    X(PriceListServiceClient, listPriceLists, "/pricelist.PriceListService/ListPriceLists") \
    X(PriceListServiceClient, getPriceList, "/pricelist.PriceListService/GetPriceList") \
    X(PriceListServiceClient, createPriceList, "/pricelist.PriceListService/CreatePriceList") \
    X(PriceListServiceClient, updatePriceList, "/pricelist.PriceListService/UpdatePriceList") \
    X(PriceListServiceClient, setPriceListItems, "/pricelist.PriceListService/SetPriceListItems") \
    X(PriceListServiceClient, deletePriceList, "/pricelist.PriceListService/DeletePriceList") \
    X(PriceListServiceClient, listItemPrices, "/pricelist.PriceListService/ListItemPrices") \
    X(PriceListServiceClient, getPriceListSync, "/pricelist.PriceListService/GetPriceListSync") \
    X(PromotionServiceClient, listPromotions, "/promotion.PromotionService/ListPromotions") \
    X(PromotionServiceClient, getPromotionsSync, "/promotion.PromotionService/GetPromotionsSync") \
    X(PromotionServiceClient, createPromotion, "/promotion.PromotionService/CreatePromotion") \
    X(PromotionServiceClient, updatePromotion, "/promotion.PromotionService/UpdatePromotion") \
    X(CustomerServiceClient, listCustomers, "/customer.CustomerService/ListCustomers") \
    X(CustomerServiceClient, getCustomersSync, "/customer.CustomerService/GetCustomersSync") \
    X(CustomerServiceClient, createCustomer, "/customer.CustomerService/CreateCustomer") \
    X(CustomerServiceClient, updateCustomer, "/customer.CustomerService/UpdateCustomer") \
    X(CustomerServiceClient, deleteCustomer, "/customer.CustomerService/DeleteCustomer") \
    X(ServiceCatalogServiceClient, listServices, "/servicecatalog.ServiceCatalogService/ListServices") \
    X(ServiceCatalogServiceClient, getServicesSync, "/servicecatalog.ServiceCatalogService/GetServicesSync") \
    X(ServiceCatalogServiceClient, createService, "/servicecatalog.ServiceCatalogService/CreateService") \
    X(ServiceCatalogServiceClient, updateService, "/servicecatalog.ServiceCatalogService/UpdateService") \
    X(ServiceCatalogServiceClient, deleteService, "/servicecatalog.ServiceCatalogService/DeleteService") \
    X(BrandServiceClient, createBrand, "/brand.BrandService/CreateBrand") \
    X(BrandServiceClient, getBrandsSync, "/brand.BrandService/GetBrandsSync")

// A value for every field (one element for repeated ones, nested messages two levels deep), with
// values that only survive the wire when each field keeps its number and kind: negative int32s,
// int64s beyond 32 bits, fractional doubles.
void fill(Message& message, int depth = 0) {
    // Works by reflection alone, so one function serves all message types. The values depend only
    // on the schema, so filling two messages of one type gives equal content.
    const Descriptor* d = message.GetDescriptor();
    const Reflection* r = message.GetReflection();
    // Members of a oneof replace one another, so the last one set in this loop is the one that
    // stays.
    for (int i = 0; i < d->field_count(); ++i) {
        const FieldDescriptor* f = d->field(i);
        const int n = f->number();
        // Name and number are both in the value, so two swapped string fields show up: a field
        // "name" with number 2 gets "name-2".
        const std::string text = std::string(f->name()) + "-" + std::to_string(n);
        // Reflection has separate calls for the two kinds: Add appends an element to a repeated
        // field, while Set works only on a singular one.
        const bool repeated = f->is_repeated();
        switch (f->cpp_type()) {
        case FieldDescriptor::CPPTYPE_STRING:
            repeated ? r->AddString(&message, f, text) : r->SetString(&message, f, text);
            break;
        case FieldDescriptor::CPPTYPE_BOOL:
            // True and not false, because a false value in a field without presence is not written
            // at all.
            repeated ? r->AddBool(&message, f, true) : r->SetBool(&message, f, true);
            break;
        case FieldDescriptor::CPPTYPE_INT32:
            // Field 3 gets -3. The number makes the value differ between the fields of one
            // message.
            repeated ? r->AddInt32(&message, f, -n) : r->SetInt32(&message, f, -n);
            break;
        case FieldDescriptor::CPPTYPE_INT64:
            // This is 2^40 plus the field number. Cut down to 32 bits only the number itself would
            // remain, so a narrowing on the way cannot go unnoticed.
            repeated ? r->AddInt64(&message, f, (int64_t{1} << 40) + n) : r->SetInt64(&message, f, (int64_t{1} << 40) + n);
            break;
        case FieldDescriptor::CPPTYPE_DOUBLE:
            // A quarter is exact in binary, so the value can be compared for equality after the
            // round trip.
            repeated ? r->AddDouble(&message, f, n + 0.25) : r->SetDouble(&message, f, n + 0.25);
            break;
        case FieldDescriptor::CPPTYPE_MESSAGE:
            // The limit also ends the recursion for types that contain themselves. A message at
            // depth 2 still gets its plain fields, but its own message fields stay unset.
            if (depth < 2) fill(repeated ? *r->AddMessage(&message, f) : *r->MutableMessage(&message, f), depth + 1);
            break;
        default:
            // Enums, unsigned integers and floats end up here. Failing is better than skipping,
            // since a field left unset would go untested. A schema that starts to use such a kind
            // needs a case above.
            ADD_FAILURE() << "field kind the schema does not use: " << d->full_name() << "." << f->name();
        }
    }
}

// For callers that know the type at compile time. Two calls give equal messages, so a sample can
// be made again where it is needed.
template <class M>
M sample() {
    M message;
    fill(message);
    return message;
}

// Returns a pointer into the global table, or null for a path the table does not have. Callers
// check for null with ASSERT_NE before they use the entry.
const api::MethodPath* entryOf(std::string_view path) {
    for (const auto& m : api::kAllMethodPaths) {
        if (m.path == path) return &m;
    }
    return nullptr;
}

std::string declared(std::string_view package, std::string_view name) {
    // The package comes from the table and not from the path, because the two can differ: the path
    // "/sync.SyncService/WatchChanges" uses messages of the package "syncpb".
    return std::string(package) + "." + std::string(name);
}

// The client method's name is the wire method's with a lower-case first letter.
std::string clientMethodName(std::string_view path) {
    // For "/sync.SyncService/AckTask" this leaves "AckTask", and the next line makes it "ackTask".
    std::string name(path.substr(path.rfind('/') + 1));
    // The cast is needed because tolower is undefined for negative values, which a plain char may
    // have. The check before it covers a path that ends in a slash.
    if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return name;
}

// The server's check: the body decodes as the declared request type, field by field, with nothing
// left over as unknown fields, and equals what the client was given.
bool decodesAs(const std::string& body, const std::string& typeName, const std::string& expected) {
    // Finds the type by its full name among those linked into the program. An unknown name gives
    // null and counts as a mismatch.
    const Descriptor* type = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(typeName);
    if (!type) return false;
    // New() hands over ownership, so the message goes straight into a unique_ptr and is freed on
    // each return below.
    std::unique_ptr<Message> decoded(google::protobuf::MessageFactory::generated_factory()->GetPrototype(type)->New());
    if (!decoded->ParseFromString(body)) return false;
    // Parsing accepts fields that the type does not declare and keeps them aside, so a body of
    // another type could still parse. Leftovers give that away.
    if (!decoded->GetReflection()->GetUnknownFields(*decoded).empty()) return false;
    // Encoding the decoded message again and comparing bytes checks all values at once, without
    // needing the original message here.
    return decoded->SerializeAsString() == expected;
}

// The typed call's reply as a plain message, so every method shares one task type from here on.
template <class Resp>
QCoro::Task<std::shared_ptr<Message>> asMessage(QCoro::Task<Resp> task) {
    // The task is a parameter by value, so the coroutine frame keeps it alive during the await. An
    // error from the call passes through unchanged.
    co_return std::make_shared<Resp>(co_await task);
}

// callOne is a thin typed shell around checkMethod, which does the work. Each test gets a new
// fixture object, so the set of covered paths starts empty.
class ClientsEveryMethodTest : public ApiTest {
protected:
    // Only the call itself is typed; the checks work on messages by reflection, so each of the
    // many methods adds little to the compile.
    template <class Client, class Req, class Resp, class... Extra>
    void callOne(const char* methodName, std::string_view path, QCoro::Task<Resp> (Client::*method)(Req, Extra...)) {
        // Gives a readable compile error if a listed method does not take and return protobuf
        // messages.
        static_assert(std::is_base_of_v<Message, Req> && std::is_base_of_v<Message, Resp>);
        Req request;
        Resp response;
        // Request and response are still empty here. checkMethod fills them through the references
        // and only then runs the lambda, which captures by reference and so sends the filled
        // request.
        checkMethod(methodName, path, request, response, [&]() {
            // The client lives only inside the lambda, which is enough because run() returns once
            // the call has ended.
            Client client(*channel, interceptor);
            // A pointer to a member function carries no default arguments, so whatever parameters
            // follow the request are passed as value-initialised objects.
            return run(asMessage((client.*method)(request, Extra{}...)));
        });
    }

    // The order matters: the names and types are checked against the table first, then the
    // messages are filled, then the server's handler is registered, and only then is the call
    // made.
    void checkMethod(const char* methodName, std::string_view path, Message& request, Message& response,
                     const std::function<std::shared_ptr<Message>()>& call) {
        SCOPED_TRACE(std::string(path));
        // insert() reports false in second when the path was there already, which means a doubled
        // line in the list.
        EXPECT_TRUE(covered.insert(std::string(path)).second) << "listed twice";
        const api::MethodPath* entry = entryOf(path);
        // ASSERT leaves this function, as the lines below read the entry. The methods after this
        // one in the list are still checked.
        ASSERT_NE(entry, nullptr) << "not a method of the server API";
        EXPECT_EQ(entry->kind, api::MethodKind::Unary);
        // The macro turns the method's name into the string compared here, so a client method
        // paired with another method's path fails.
        EXPECT_EQ(clientMethodName(path), methodName);
        // Compares the C++ types in the client's signature with the type names in the table. A
        // client using a look-alike message fails here even if its bytes would fit.
        EXPECT_EQ(request.GetDescriptor()->full_name(), declared(entry->protoPackage, entry->request));
        EXPECT_EQ(response.GetDescriptor()->full_name(), declared(entry->protoPackage, entry->response));

        fill(request);
        fill(response);
        const std::string requestType = declared(entry->protoPackage, entry->request);
        // Encoded before the call, so it is the content as the client receives it.
        const std::string expectedBody = request.SerializeAsString();
        // New() makes an empty message of the same concrete type, although only the base class is
        // known here. The handler stays registered after callOne's locals are gone, so it needs a
        // copy of its own.
        std::shared_ptr<Message> canned(response.New());
        canned->CopyFrom(response);
        server.on(std::string(path), [requestType, expectedBody, canned](const ReceivedCall& call) {
            if (!decodesAs(call.body, requestType, expectedBody)) {
                // The mismatch travels back as an error status, so it appears in the catch block
                // below together with the path being traced.
                return Reply::status(3, "request does not decode as " + requestType);
            }
            return Reply::message(*canned);
        });

        try {
            const std::shared_ptr<Message> reply = call();
            // Compares field by field with what the server was told to send, so a reply decoded as
            // the wrong type or cut short fails.
            EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*reply, response))
                << reply->ShortDebugString();
        } catch (const api::GrpcError& e) {
            ADD_FAILURE() << "call failed: " << e.code() << " " << e.message().toStdString();
            // Without a successful call, the checks on the recorded one would only add misleading
            // failures.
            return;
        }
        const ReceivedCall seen = server.lastCall(std::string(path));
        EXPECT_EQ(seen.method, path);
        EXPECT_EQ(seen.header("x-api-key"), "test-api-key");
        // The test has to store this token before the first method is checked.
        EXPECT_EQ(seen.header("x-session-token"), "session-1");
    }

    // The paths checked so far, compared with the whole table at the end of the test.
    std::set<std::string> covered;
};

TEST_F(ClientsEveryMethodTest, EveryUnaryMethodCallsItsPathWithItsDeclaredMessages) {
    store->token = QStringLiteral("session-1");
// Each line of the list becomes one call. #method gives the name as text, and &api::Client::method
// does not compile if the client lacks that method.
#define PALVENOR_CALL_ONE(Client, method, path) callOne(#method, path, &api::Client::method);
    PALVENOR_UNARY_METHODS(PALVENOR_CALL_ONE)
#undef PALVENOR_CALL_ONE

    // The list and the table of paths agree: every unary path once, the stream apart.
    std::set<std::string> unary;
    for (const auto& m : api::kAllMethodPaths) {
        if (m.kind == api::MethodKind::Unary) unary.insert(std::string(m.path));
    }
    // Equality works both ways: it fails for a table entry missing from the list as well as for a
    // listed path that is not unary.
    EXPECT_EQ(covered, unary);
    // The one extra entry is the stream. As a set hides duplicates, the size also catches a path
    // that stands twice in the table.
    EXPECT_EQ(covered.size() + 1, std::size(api::kAllMethodPaths));
    // One server call for each method, so no client retries or makes a second call behind the
    // caller's back.
    EXPECT_EQ(server.callCount(), static_cast<int>(covered.size()));
}

// The bool flag ("success" or "ok") a reply may carry to say the operation did not happen.
const FieldDescriptor* replyFlag(const Descriptor* type) {
    // "success" is tried first, so it is the one used if a reply declares both.
    for (const char* name : {"success", "ok"}) {
        const FieldDescriptor* f = type->FindFieldByName(name);
        // The kind is checked because another field may have the same name, such as a repeated
        // "ok" or a number called "success".
        if (f && !f->is_repeated() && f->cpp_type() == FieldDescriptor::CPPTYPE_BOOL) return f;
    }
    return nullptr;
}

// Uses the same list of methods, but looks only at those whose reply can say that the operation
// did not happen.
class ReplyFlagTest : public ApiTest {
protected:
    // A reply whose flag says no fails through the typed client like a server error; a client
    // whose caller reads the flag itself hands the reply over as it came.
    template <class Client, class Req, class Resp, class... Extra>
    void refuse(std::string_view path, QCoro::Task<Resp> (Client::*method)(Req, Extra...)) {
        const FieldDescriptor* flag = replyFlag(Resp::descriptor());
        // A reply without such a flag cannot express a refusal, so there is nothing to test for
        // this method.
        if (!flag) return;
        SCOPED_TRACE(std::string(path));
        flagged.insert(std::string(Resp::descriptor()->full_name()));
        // Without presence a false flag is never written, and a refusal would read as nothing said.
        EXPECT_TRUE(flag->has_presence()) << "declare the flag optional";
        // All other fields carry values, so the reply is refused because of the flag alone and not
        // because it looks empty.
        Resp refused = sample<Resp>();
        // sample() has set the flag to true. With presence, the false written here does go over
        // the wire.
        refused.GetReflection()->SetBool(&refused, flag, false);
        server.on(std::string(path), Reply::message(refused));

        Client client(*channel, interceptor);
        // Through asMessage, as above: one coroutine per reply type for both tests.
        try {
            run(asMessage((client.*method)(sample<Req>(), Extra{}...)));
            // Reached only if the call returned normally, which is how a refusal would be taken
            // for success.
            ADD_FAILURE() << "a refusal passed as success";
        } catch (const api::GrpcError& e) {
            // Code 2 is UNKNOWN. The server's status was OK, so both the code and the text are
            // supplied on the client's side.
            EXPECT_EQ(e.code(), 2);
            EXPECT_EQ(e.message(), QStringLiteral("El servidor no completó la operación."));
        }

        // A second client, because leaveReplyFlagToCaller changes the object it is called on and
        // has to come before the call.
        Client reader(*channel, interceptor);
        reader.leaveReplyFlagToCaller();
        const std::shared_ptr<Message> reply = run(asMessage((reader.*method)(sample<Req>(), Extra{}...)));
        // HasField tells a false that was sent from a flag that was never set, as GetBool gives
        // false for both.
        EXPECT_TRUE(reply->GetReflection()->HasField(*reply, flag));
        EXPECT_FALSE(reply->GetReflection()->GetBool(*reply, flag));
    }

    // Reply types that took part, by full name. A set, since several methods may share one reply
    // type.
    std::set<std::string> flagged;
};

TEST_F(ReplyFlagTest, EveryReplySayingNoFailsThroughItsTypedClient) {
// The method's name is not needed here, but the list passes three arguments, so the macro has to
// take it.
#define PALVENOR_REFUSE(Client, method, path) refuse(path, &api::Client::method);
    PALVENOR_UNARY_METHODS(PALVENOR_REFUSE)
#undef PALVENOR_REFUSE
    // Both spellings of the flag are met in the schema.
    EXPECT_TRUE(flagged.count("store.DeleteStoreResponse"));
    // These two checks guard against an empty run: refuse() returns quietly when it finds no flag,
    // so without them the test would pass having tested nothing.
    EXPECT_TRUE(flagged.count("syncpb.AckTaskResponse"));

    // A flag saying yes, or no flag on the wire at all, is an ordinary reply.
    for (const bool withFlag : {true, false}) {
        ::store::DeleteStoreResponse reply;
        // In the second round the flag stays unset and is not on the wire. A missing flag must not
        // be read as false.
        if (withFlag) reply.set_success(true);
        server.on("/store.StoreService/DeleteStore", Reply::message(reply));
        api::StoreServiceClient client(*channel, interceptor);
        EXPECT_NO_THROW(run(client.deleteStore(::store::DeleteStoreRequest()))) << withFlag;
    }
}

// The stream is tested apart because callOne handles only methods that return a task with a single
// reply.
TEST_F(ClientsEveryMethodTest, WatchChangesStreamsTheDeclaredEvents) {
    constexpr const char* kPath = "/sync.SyncService/WatchChanges";
    const api::MethodPath* entry = entryOf(kPath);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->kind, api::MethodKind::ServerStream);
    EXPECT_EQ(syncpb::WatchChangesRequest::descriptor()->full_name(), declared(entry->protoPackage, entry->request));
    EXPECT_EQ(syncpb::SyncEvent::descriptor()->full_name(), declared(entry->protoPackage, entry->response));

    const auto request = sample<syncpb::WatchChangesRequest>();
    const std::string expectedBody = request.SerializeAsString();
    syncpb::SyncEvent changed;
    changed.mutable_entitychanged()->set_entity("products");
    // 2^40 does not fit in 32 bits, so the version must be carried as a 64-bit number all the way.
    changed.mutable_entitychanged()->set_version(int64_t{1} << 40);
    syncpb::SyncEvent task;
    // Filling starts at the task and not at the event, so the event carries this member and
    // nothing else.
    fill(*task.mutable_task());
    // The captures are copies, as the handler is kept by the server and runs later, once the
    // client has opened the stream.
    server.onStream(kPath, [expectedBody, changed, task](std::shared_ptr<StreamCall> call) {
        if (!decodesAs(call->request().body, "syncpb.WatchChangesRequest", expectedBody)) {
            call->finish(3, "request does not decode as WatchChangesRequest");
            // finish() ends the stream, so nothing may be written after it.
            return;
        }
        call->write(changed);
        call->write(task);
        call->finish();
    });

    api::SyncServiceClient client(*channel, interceptor);
    auto stream = client.watchChanges(request, api::CallOptions{});
    std::vector<syncpb::SyncEvent> events;
    std::optional<int> code;
    QString text;
    // The signal delivers the raw bytes of each message, so decoding them as the declared event
    // type is left to the receiver, here the test.
    QObject::connect(stream.get(), &api::ServerStream::message, [&](const QByteArray& bytes) {
        syncpb::SyncEvent event;
        EXPECT_TRUE(event.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size())));
        events.push_back(event);
    });
    // Reports the end of the stream for success and failure alike. The text is kept so that a
    // failure below can show it.
    QObject::connect(stream.get(), &api::ServerStream::finished, [&](int c, const QString& m) {
        code = c;
        text = m;
    });
    // Waits for the end and not for a number of events, so an event too many would also be
    // noticed.
    ASSERT_TRUE(waitUntil([&] { return code.has_value(); }));
    EXPECT_EQ(*code, 0) << text.toStdString();
    // ASSERT and not EXPECT, because the lines below index into the list.
    ASSERT_EQ(events.size(), 2u);
    // Comparing by position also checks that events arrive in the order in which they were
    // written.
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(events[0], changed));
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(events[1], task));
    const ReceivedCall seen = server.lastCall(kPath);
    EXPECT_EQ(seen.method, kPath);
    EXPECT_EQ(seen.header("x-api-key"), "test-api-key");
}

}  // namespace
}  // namespace palvenor::test
