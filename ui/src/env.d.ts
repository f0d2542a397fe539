declare const __SERVICE_BASE_URL__: string;
declare const __SERVICE_API_KEY__: string;
declare const __VELTO_PLATFORM__: string;
